#pragma once

namespace glimra {

// Plays the desktop's warning sound once without waiting for it; silent where no sound can play.
void playFailureSound();

} // namespace glimra
