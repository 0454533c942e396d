import QtQuick

// A text that screen readers read too: a plain Text is not exposed to assistive technologies.
Text {
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
