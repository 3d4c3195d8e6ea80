// The libraries under the kit keep caches for the life of the process (fontconfig's configuration,
// pango's font map, glib's type system, SDL's and Xlib's display state). They are never freed by
// design, so a sanitized build's leak check leaves them out of its report. LeakSanitizer asks the
// program itself for these (`__lsan_default_suppressions`), so a program that opens the kit as a
// module defines that function too, from this one list.
#pragma once

namespace uikit {

inline constexpr const char* kLeakSuppressions =
    "leak:libfontconfig.so\n"
    "leak:libpango\n"
    "leak:libcairo.so\n"
    "leak:libglib-2.0.so\n"
    "leak:libgobject-2.0.so\n"
    "leak:libgio-2.0.so\n"
    "leak:libharfbuzz.so\n"
    "leak:librsvg-2.so\n"
    "leak:libSDL2\n"
    "leak:libX11.so\n"
    "leak:libXi.so\n"
    "leak:libXcursor.so\n"
    "leak:libXrandr.so\n"
    "leak:libXext.so\n"
    "leak:libxcb\n"
    "leak:libdbus-1.so\n";

}  // namespace uikit
