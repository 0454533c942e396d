#pragma once

#include <QString>

namespace glimra {

class DefaultsStore;

// How the editor fits into sharing; both off unless the user turns them on in the settings.
namespace EditorSettings {
// An area capture opens in the editor once saved; its upload waits for Done.
inline const QString editBeforeUploadKey = QStringLiteral("com.glimra.editor.editBeforeUpload");
// Done writes the edited picture over the capture instead of a copy beside it.
inline const QString replaceOriginalKey = QStringLiteral("com.glimra.editor.replaceOriginal");
bool editBeforeUpload(const DefaultsStore &defaults);
void setEditBeforeUpload(DefaultsStore &defaults, bool on);
bool replaceOriginal(const DefaultsStore &defaults);
void setReplaceOriginal(DefaultsStore &defaults, bool on);
} // namespace EditorSettings

} // namespace glimra
