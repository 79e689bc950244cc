#pragma once
// What a window needs of the program around it: the Tk host, the boxes, what opens files, addresses and
// programs, pictures, and the look tables. A window takes this and the model it acts on, never the
// application object.
#include "platform/launcher.hpp"
#include "ui/dialogs.hpp"
#include "ui/host.hpp"
#include "ui/pictures.hpp"
#include "ui/txe.hpp"

namespace ui {

struct Context {
    Host& host;
    Dialogs& dialogs;
    platform::Launcher& launcher;
    Pictures& pictures;
    // The asset files, and the application's look values (with their defaults).
    const Textures& textures;
    const Themes& themes;
};

} // namespace ui
