// mellora-library: the user's preset library from a terminal: list its tree, export items
// to exchange files, import exchange files, back the library up, ask for the factory
// library to be restored.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"
#include "framework/dialogs.h"
#include "framework/files.h"
#include "framework/folders.h"
#include "framework/kel_registry.h"
#include "framework/product.h"
#include "framework/settings_store.h"
#include "library/mpv_db.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_exchange_writer.h"
#include "library/mpv_factory_library.h"
#include "library/mpv_import.h"
#include "library/mpv_library_location.h"
#include "prepatched_common/prepatched_registry.h"

namespace {

// The exit statuses that kUsage describes.
enum : int { kExitOk = 0, kExitFailed = 1, kExitBadInput = 2 };

// Printed to stdout for --help and to stderr when no command is given.
constexpr const char* kUsage =
    "usage: mellora-library [options] COMMAND [ARGUMENTS]\n"
    "\n"
    "The Mellora preset library from the command line.\n"
    "\n"
    "Commands:\n"
    "  list [PATH]              the tree (below PATH), one node a line: its type, a tab,\n"
    "                           and its path from the root with / between names\n"
    "  export OUT.mx3 PATH...   the items at the paths, with what they refer to, into an\n"
    "                           exchange file\n"
    "  import FILE.mx3...       exchange files, each into a new folder under the imports\n"
    "                           folder; stops at the first file that fails\n"
    "  backup OUT.vdb           a consistent copy of the library into a new file\n"
    "  restore-factory          ask for the factory library to be restored: the next\n"
    "                           start of Mellora keeps the user's library under a dated\n"
    "                           backup name beside it and installs a fresh copy (nothing\n"
    "                           is deleted); asks first. While a restore is pending, the\n"
    "                           same command cancels it. Acts on the user's library\n"
    "                           only, never with --library\n"
    "\n"
    "Options:\n"
    "  --library FILE   work on FILE, which must exist, instead of the user's library\n"
    "                   (which is made from the factory library when there is none yet,\n"
    "                   as the plug-in's first start makes it)\n"
    "  --selected-only  export: only the items named, not the presets, MIDI link maps\n"
    "                   and folders inside a named instrument or module\n"
    "  --yes            answer Yes to every question (otherwise asked on a terminal,\n"
    "                   and answered No when there is none)\n"
    "  -h, --help       this text\n"
    "  --version        the program's version\n"
    "\n"
    "Paths are matched without regard to case. In a name, / is written \\/ and \\ is\n"
    "written \\\\ (and a tab or line break \\t or \\n), so that every line of list is\n"
    "one path that export takes back.\n"
    "\n"
    "Exit status: 0 done, 1 the library or a file could not be read or written (or\n"
    "restore-factory was answered No), 2 bad usage or input (no such item, a file\n"
    "that cannot be imported, restore-factory with nobody to answer its question).\n";

// Every message goes to stderr, so stdout carries only the list output, help and version.
void say(const std::string& text) {
    std::fprintf(stderr, "mellora-library: %s\n", text.c_str());
}

// Installed as the log sink so the library layer's log lines are dropped.
void quiet_log(const char*) {}

// The boxes of the library layer, on a terminal.
class TerminalMessageBox : public KelMessageBoxService {
  public:
    // yes_ makes every question that has a choice answered Yes.
    explicit TerminalMessageBox(bool yes) : yes_(yes) {}
    // Shows the title and text on stderr. Ok-only boxes return Ok without asking. With --yes the
    // answer is Yes, and without a terminal it is Cancel for Ok/Cancel boxes and No otherwise. On
    // a terminal only a line starting with y or Y agrees; an empty line or end of input refuses.
    // The icon is not used.
    KelBoxAnswer show(std::string_view title, std::string_view text, KelBoxButtons buttons,
                      KelBoxIcon icon) override {
        std::fprintf(stderr, "mellora-library: %.*s: %.*s\n", int(title.size()), title.data(),
                     int(text.size()), text.data());
        if (buttons == KelBoxButtons::Ok) return KelBoxAnswer::Ok;
        if (yes_) {
            std::fputs("  -> Yes (--yes)\n", stderr);
            return KelBoxAnswer::Yes;
        }
        if (!::isatty(STDIN_FILENO)) {
            std::fputs("  -> No (no terminal to ask; --yes answers Yes)\n", stderr);
            return buttons == KelBoxButtons::OkCancel ? KelBoxAnswer::Cancel : KelBoxAnswer::No;
        }
        std::fputs("  [y/N] ", stderr);
        std::string answer;
        std::getline(std::cin, answer);
        const bool agreed = !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
        if (buttons == KelBoxButtons::OkCancel) return agreed ? KelBoxAnswer::Ok : KelBoxAnswer::Cancel;
        return agreed ? KelBoxAnswer::Yes : KelBoxAnswer::No;
    }

  private:
    bool yes_;
};

// Names in paths: \ / tab and line feed escaped, so that a path splits at every bare /.
std::string escape_name(const std::string& name) {
    std::string out;
    for (char c : name) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Splits at every unescaped slash and unescapes each name; empty names from doubled, leading or
// trailing slashes are dropped, an unknown escape keeps its character, and a trailing lone
// backslash fails. An empty path gives no names.
bool split_path(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::string name;
    bool any = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '\\') {
            if (++i == path.size()) return false;
            const char next = path[i];
            name += next == 't' ? '\t' : next == 'n' ? '\n' : next;
            any = true;
        } else if (c == '/') {
            if (any) names.push_back(name);
            name.clear();
            any = false;
        } else {
            name += c;
            any = true;
        }
    }
    if (any) names.push_back(name);
    return true;
}

// The node at a path from the root, or an empty handle.
MpvDbTree::Ref find_node(MpvDbTreeTable& tree, const std::string& path) {
    std::vector<std::string> names;
    MpvDbTree::Ref node = tree.GetRootOfType(MpvDbTree::eRoot);
    if (!split_path(path, names)) return {};
    for (const std::string& name : names) {
        if (!node) break;
        node = tree.FindChildByName(node->GetId(), name);
    }
    return node;
}

// Walks parent links up to, but not including, the root, escaping each name; the seen set ends the
// walk when parent links loop, and a missing parent also ends it.
std::string path_of(MpvDbTreeTable& tree, const MpvDbTree& node) {
    std::string path = escape_name(node.GetName());
    std::set<int> seen{node.GetId()};
    for (MpvDbTree::Ref up = tree.GetNode(node.parent);
         up && up->type != MpvDbTree::eRoot && seen.insert(up->GetId()).second; up = tree.GetNode(up->parent))
        path = escape_name(up->GetName()) + "/" + path;
    return path;
}

// A container whose type has no name is printed as Folder.
const char* printed_type(const MpvDbTree& node) {
    const char* name = MpvDbTree::GetTypeName(node.type);
    return std::strcmp(name, "Unknown") == 0 && node.IsContainer() ? "Folder" : name;
}

// For the root, only its descendants are printed; any other node is printed first, followed by its
// subtree.
int list(MpvDb& library, const std::string& path) {
    MpvDbTreeTable& tree = *library.GetTreeTable();
    MpvDbTree::Ref top = find_node(tree, path);
    if (!top) {
        say("no item at " + path);
        return kExitBadInput;
    }
    // Depth first in stored order, without recursion; a damaged tree's loops end.
    std::set<int> seen;
    std::vector<MpvDbTree::Ref> stack;
    if (top->type == MpvDbTree::eRoot) {
        seen.insert(top->GetId());
        MpvDbTreeTable::List children;
        tree.GetChildren(top->GetId(), children);
        // Children are pushed in reverse, so the first stored child is popped and printed first.
        stack.assign(children.rbegin(), children.rend());
    } else {
        stack.push_back(top);
    }
    while (!stack.empty()) {
        MpvDbTree::Ref node = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(node->GetId()).second) continue;
        std::printf("%s\t%s\n", printed_type(*node), path_of(tree, *node).c_str());
        MpvDbTreeTable::List children;
        tree.GetChildren(node->GetId(), children);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    // A failed write to stdout turns into the failed exit status here.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// Every path is resolved before anything is written, so one bad path writes no file; the root
// cannot be exported, and sub_items is false under --selected-only.
int export_items(MpvDb& library, const std::string& out, const std::vector<std::string>& paths,
                 bool sub_items) {
    std::vector<int> nodes;
    for (const std::string& path : paths) {
        MpvDbTree::Ref node = find_node(*library.GetTreeTable(), path);
        if (!node || node->type == MpvDbTree::eRoot) {
            say("no item at " + path);
            return kExitBadInput;
        }
        nodes.push_back(node->GetId());
    }
    if (!MpvExportFile(library, nodes, out, sub_items)) return kExitFailed;
    say("wrote " + out);
    return kExitOk;
}

// The library is upgraded once, and one importer is used for all files; the first failure stops
// the run, while files imported earlier stay in the library.
int import_files(MpvDb& library, const std::vector<std::string>& files) {
    library.Upgrade();
    MpvImport import(library);
    for (const std::string& file : files) {
        if (!import.ImportFile(file)) {
            // Only a library failure maps to status 1; every other failure counts as bad input.
            switch (import.GetLastFailure()) {
            case MpvImport::Failure::kLibrary:
                return kExitFailed;
            case MpvImport::Failure::kNothingCreated:
                say("nothing in " + file + " could be imported; the library is unchanged");
                return kExitBadInput;
            default:
                return kExitBadInput;
            }
        }
        MpvDbTree::Ref folder = library.GetTreeTable()->GetNode(import.GetImportFolder());
        // Reports the new import folder's path and the number of objects, in singular or plural.
        say("imported " + file + " into " + (folder ? path_of(*library.GetTreeTable(), *folder) : "?") +
            " (" + std::to_string(import.GetCount()) + (import.GetCount() == 1 ? " object)" : " objects)"));
    }
    return kExitOk;
}

// The restore is only requested here, in the user's settings: the library may be open in
// a host right now, and the next start of the plug-in replaces it before anyone uses it.
int restore_factory(const std::string& library_path, bool yes) {
    // The registry is built over the user settings store so that the MpvRegistry calls below read
    // and write that file; the store's path is taken before ownership moves to the registry.
    const KelRegistry::Product product = PrepatchedVstRegistry::product();
    auto store = std::make_unique<KelFileSettingsStore>(
        KelFileSettingsStore::for_product(product.key_name, product.version));
    const std::string settings = store->file_path(kKelSettingsUser);
    PrepatchedVstRegistry registry(std::move(store), {});
    // The pending state is read before the command runs; the command either cancels a pending
    // request or asks about a new one.
    const bool pending = MpvRegistry::getRestoreFactory();
    // With no library and nothing pending there is nothing to replace.
    if (!pending && !kel_file_exists(library_path)) {
        say("there is no library at " + library_path + " yet; the next start of " + kProductName +
            " installs the factory library");
        return kExitOk;
    }
    // Only a new request needs an answer, so it is refused up front with status 2 instead of being
    // answered No automatically.
    if (!pending && !yes && !::isatty(STDIN_FILENO)) {
        say("restore-factory asks before it replaces your library, and there is no terminal to ask on; "
            "add --yes to answer Yes");
        return kExitBadInput;
    }
    MpvRestoreFactoryCommand();
    // The outcome is read back from the setting rather than from the command's own result.
    const bool requested = MpvRegistry::getRestoreFactory();
    if (!MpvRegistry::flushSettings()) {
        say("the settings file " + (settings.empty() ? std::string("(no configuration folder)") : settings) +
            " could not be written; nothing was changed");
        return kExitFailed;
    }
    // A request was pending, so the command cancelled it.
    if (pending) return kExitOk; // the request was cancelled
    // No request was pending and none was made, which means the question was answered No.
    if (!requested) {
        say("nothing was changed");
        return kExitFailed;
    }
    say("the next start of " + std::string(kProductName) + " restores the factory library; " + library_path +
        " is then kept under a dated backup name beside it");
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    std::string library_path;
    bool yes = false;
    bool sub_items = true;
    std::vector<std::string> words;
    bool options_done = false;
    // Options may appear anywhere among the words; anything after --, a bare -, or any word not
    // starting with - is a word, and a later --library replaces an earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("mellora-library %s\n", kProductVersion);
            return kExitOk;
        } else if (arg == "--yes") {
            yes = true;
        } else if (arg == "--selected-only") {
            sub_items = false;
        } else if (arg == "--library" || arg.rfind("--library=", 0) == 0) {
            if (arg == "--library") {
                if (++i == argc) {
                    say("--library takes a file");
                    return kExitBadInput;
                }
                library_path = argv[i];
            } else {
                library_path = arg.substr(std::strlen("--library="));
            }
        } else {
            say("unknown option " + arg + " (see --help)");
            return kExitBadInput;
        }
    }
    if (words.empty()) {
        std::fputs(kUsage, stderr);
        return kExitBadInput;
    }
    const std::string command = words[0];
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    // Argument counts per command: list takes none or one path, export an output file and at least
    // one path, import at least one file, backup one file and restore-factory none.
    const bool known =
        (command == "list" && arguments.size() <= 1) || (command == "export" && arguments.size() >= 2) ||
        (command == "import" && !arguments.empty()) || (command == "backup" && arguments.size() == 1) ||
        (command == "restore-factory" && arguments.empty());
    if (!known) {
        // A known command with the wrong count gets a different message from an unknown command.
        say(command == "list" || command == "export" || command == "import" || command == "backup" ||
                    command == "restore-factory"
                ? "wrong arguments for " + command + " (see --help)"
                : "unknown command " + command + " (see --help)");
        return kExitBadInput;
    }
    if (command == "restore-factory" && !library_path.empty()) {
        say("restore-factory acts on the user's library only, the one the plug-in opens; it does not take "
            "--library");
        return kExitBadInput;
    }
    // A file named with --library must be there; the user's own library is made on first
    // use, as the plug-in's first start makes it.
    const bool users_library = library_path.empty();
    // Fills library_path with the user's library location.
    if (users_library && !GetLibraryPath(library_path, /*make_base=*/false)) {
        say("the user's data folder is unknown; name the library with --library FILE");
        return kExitFailed;
    }

    // Checked before the library is opened or installed, so a refused backup changes nothing.
    if (command == "backup" && std::filesystem::exists(arguments[0])) {
        say(arguments[0] + " exists already; a backup never replaces a file");
        return kExitBadInput;
    }

    // The terminal box service stays set until the Restore object's destructor clears it on every
    // later return; Restore is destroyed before boxes, so the service never points at a dead
    // object.
    kel_set_log_sink(quiet_log);
    TerminalMessageBox boxes(yes);
    kel_set_message_box_service(&boxes);
    kel_install_platform_message_box();
    struct Restore {
        ~Restore() { kel_set_message_box_service(nullptr); }
    } restore;
    // restore-factory returns before the library is installed or opened.
    if (command == "restore-factory") return restore_factory(library_path, yes);
    if (users_library && !kel_file_exists(library_path)) {
        // Another program (the plug-in, another run of this one) may make it at the same
        // moment: its complete file then stands in place and this install gives way.
        if (!InstallFactoryLibrary(library_path, MpvEmbeddedFactoryLibrary()) &&
            !kel_file_exists(library_path)) {
            say("cannot make your library " + library_path + " from the factory library");
            return kExitFailed;
        }
        say("made your library " + library_path + " from the factory library");
    }

    std::unique_ptr<MpvDb> library;
    try {
        library = std::make_unique<MpvDb>(library_path);
    } catch (const KelDbException& e) {
        say("cannot open the library (" + e.message + ")" +
            (e.code == KelDb::kCantOpen ? "; name another with --library FILE" : ""));
        return kExitFailed;
    }
    try {
        if (command == "list") return list(*library, arguments.empty() ? "" : arguments[0]);
        if (command == "export")
            return export_items(*library, arguments[0], {arguments.begin() + 1, arguments.end()}, sub_items);
        if (command == "import") return import_files(*library, arguments);
        // Backup is the only command left, since the checks above admit no other.
        library->BackupTo(arguments[0]);
        say("backed up " + library_path + " to " + arguments[0]);
        return kExitOk;
    } catch (const KelDbException& e) {
        say(e.message);
        return kExitFailed;
    } catch (const std::exception& e) {
        // Out of memory, most likely: the library is as its last transaction left it.
        say(e.what());
        return kExitFailed;
    }
}
