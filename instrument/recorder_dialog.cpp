/*
 * Shows the recorder's save dialog and passes the chosen path and file type to the recorder. Each
 * form first claims the recorder with recorder_begin_file_choice, which fails while another choice
 * is running. It then releases the recorder with recorder_end_file_choice once the answer has been
 * installed or refused. The window's form splits the work into two document operations with the
 * dialog between them, so no lock is held while the user chooses. The second operation works on
 * whatever recorder the document has when the answer comes.
 */
#include "instrument/recorder_dialog.h"

#include <string>

#include "instrument/mellora_document.h"
#include "instrument/mellora_synth.h"
#include "modules/kel_generic_sound_sink.h"
#include "modules/recorder.h"
#include "mpv/mpv.h"

namespace {

// The first type is WAV; whatever else the dialog answers is the second, AIFF.
bool install(t_module* recorder, const KelFileDialogAnswer& answer) {
    return answer.chosen &&
           recorder_use_file(recorder, answer.path,
                             answer.type_index == 0 ? KelSoundFileType::Wav : KelSoundFileType::Aiff);
}

} // namespace

KelFileDialogRequest recorder_file_request() {
    KelFileDialogRequest request;
    request.title = "Save Audio File";
    request.default_name = "untitled";
    request.types = {{"WAV Audio File (16 bits)", ".wav"}, {"AIFF Audio File (16 bits)", ".aiff"}};
    return request;
}

bool recorder_choose_file(t_module* recorder) {
    if (!recorder_begin_file_choice(recorder)) return false;
    const bool installed = install(recorder, kel_file_dialog_service().save_file(recorder_file_request()));
    // Released whether or not install succeeded, so a cancelled or refused file still lets the
    // recorder take start requests again.
    recorder_end_file_choice(recorder);
    return installed;
}

void recorder_choose_file(Mpv& application, const KelOwnerToken& owner, std::function<void(bool)> done) {
    t_module* asking = nullptr;
    application.run_document_operation([&] {
        MelloraSynth* synth = mellora_synth_of(application);
        if (synth && recorder_begin_file_choice(synth->recorder)) asking = synth->recorder;
    });
    if (!asking) {
        if (done) done(false);
        return;
    }
    // Captured as a pointer because the reply runs after this call has returned.
    Mpv* app = &application;
    kel_file_dialog_service().ask_save_file(
        recorder_file_request(), KelFileDialogReply(owner, [app, asking, done](KelFileDialogAnswer answer) {
            bool installed = false;
            app->run_document_operation([&] {
                MelloraSynth* synth = mellora_synth_of(*app);
                if (!synth) return;
                installed = install(synth->recorder, answer);
                // A rebuild while the dialog was up freed the recorder that asked; the
                // new one never had its starts held off.
                if (synth->recorder == asking) recorder_end_file_choice(asking);
            });
            if (done) done(installed);
        }));
}
