#pragma once

#include <memory>

namespace glimra {

class AppEnvironment;
class DefaultsStore;
struct LiveParts;

// Every service's live implementation over the desktop: X11 hot keys and capture tool, the
// Secret Service, the captures folder, the clipboard and the preview panel.
std::unique_ptr<AppEnvironment> makeLiveEnvironment(DefaultsStore &defaults, const LiveParts &parts);
// Every service a stub except the bindings store, which is the live one.
std::unique_ptr<AppEnvironment> makePreviewEnvironment(DefaultsStore &defaults);

} // namespace glimra
