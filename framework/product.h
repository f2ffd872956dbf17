#pragma once
// Who the program is: its name, its maker and its version. Every text that shows one of
// them is made here: the plug-in's names and vendor version, the renderer's --version,
// the settings and library folders, and the version that exchange files carry.
//
// Macros, so that the texts are string literals that join at compile time (the plug-in
// checks their lengths against the host's buffers before it is ever built).

#define MELLORA_PRODUCT_NAME "Mellora"
#define MELLORA_MAKER_NAME "Kestrune"
#define MELLORA_VERSION_MAJOR 3
#define MELLORA_VERSION_MINOR 1
#define MELLORA_VERSION_REVISION 4

#define MELLORA_TEXT_OF_(x) #x
#define MELLORA_TEXT_OF(x) MELLORA_TEXT_OF_(x)

// "3.1": the version the program shows ("Mellora 3.1").
#define MELLORA_PRODUCT_VERSION                                                                              \
    MELLORA_TEXT_OF(MELLORA_VERSION_MAJOR) "." MELLORA_TEXT_OF(MELLORA_VERSION_MINOR)
// "3.0": the settings and the library keep their folders across minor versions, so an
// update finds the user's library where the previous version left it.
#define MELLORA_FOLDER_VERSION MELLORA_TEXT_OF(MELLORA_VERSION_MAJOR) ".0"
// "3.1.4": what exchange files record of the program that wrote them.
#define MELLORA_EXCHANGE_VERSION MELLORA_PRODUCT_VERSION "." MELLORA_TEXT_OF(MELLORA_VERSION_REVISION)
// "Mellora 3.1": the plug-in's effect and product name.
#define MELLORA_PRODUCT_TITLE MELLORA_PRODUCT_NAME " " MELLORA_PRODUCT_VERSION

inline constexpr char kProductName[] = MELLORA_PRODUCT_NAME;
inline constexpr char kMakerName[] = MELLORA_MAKER_NAME;
inline constexpr char kProductTitle[] = MELLORA_PRODUCT_TITLE;
inline constexpr char kProductVersion[] = MELLORA_PRODUCT_VERSION;
inline constexpr char kFolderVersion[] = MELLORA_FOLDER_VERSION;
inline constexpr char kExchangeVersion[] = MELLORA_EXCHANGE_VERSION;
inline constexpr int kVersionMajor = MELLORA_VERSION_MAJOR;
inline constexpr int kVersionMinor = MELLORA_VERSION_MINOR;
inline constexpr int kVersionRevision = MELLORA_VERSION_REVISION;
