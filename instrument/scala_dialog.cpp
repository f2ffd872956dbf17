/*
 * Asks for a Scala file and reads it into a CTuningScala before any lock is taken, then hands it
 * to the keyboard in a document operation with a reconfiguration around the call. The answer is
 * dropped when no file was chosen, when the file does not read, or when the document has no synth
 * or keyboard by then; only that last case gets as far as the document operation.
 */
#include "instrument/scala_dialog.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "analog/pm_polyvkey.h"
#include "analog/tuning_scala.h"
#include "engine/report.h"
#include "framework/kel_registry.h"
#include "instrument/mellora_document.h"
#include "instrument/mellora_synth.h"
#include "mpv/mpv.h"

KelFileDialogRequest scala_file_request() {
    KelFileDialogRequest request;
    request.title = "Load Scala File";
    request.types = {{"Scala File", ".scl"}};
    std::string folder;
    std::error_code error;
    // The folder is offered only when the registry names one and it exists as a directory; an
    // error from is_directory counts as no folder.
    if (MpvRegistry::tuningFolder(folder) && std::filesystem::is_directory(folder, error))
        request.folder = folder;
    return request;
}

void keyboard_load_scala_file(Mpv& application, const KelOwnerToken& owner, std::function<void(bool)> done) {
    Mpv* app = &application;
    kel_file_dialog_service().ask_open_file(
        scala_file_request(), KelFileDialogReply(owner, [app, done](KelFileDialogAnswer answer) {
            if (!answer.chosen) {
                if (done) done(false);
                return;
            }
            // Read before the render is held off: a file on a slow disk keeps nobody waiting.
            CTuningScala scale;
            if (!scale.read_file(answer.path)) {
                KEL_LOG("<warning> not a Scala scale: \"%.300s\"", answer.path.c_str());
                kel_inform("Warning", "Error in Scala file.", KelBoxIcon::Warning);
                if (done) done(false);
                return;
            }
            bool loaded = false;
            app->run_document_operation([&] {
                MelloraSynth* synth = mellora_synth_of(*app);
                if (!synth || !synth->keyboard) return;
                app->run_reconfiguration([&] { pm_polyvkey_use_scala(synth->keyboard, scale); });
                loaded = true;
            });
            if (done) done(loaded);
        }));
}
