// Shared between the self-update's check and its archive code.
#pragma once

// What differs per system: the word that names this system's release archive, and the tar
// program that unpacks a ZIP archive here (GNU tar does not read ZIP).
struct update_platform {
    const char *asset_word;
    const char *tar;
};
extern const update_platform UPDATE_PLATFORM;
