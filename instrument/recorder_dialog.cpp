#include "instrument/recorder_dialog.h"

#include "framework/dialogs.h"
#include "modules/kel_generic_sound_sink.h"
#include "modules/recorder.h"

bool recorder_choose_file(t_module* recorder) {
    if (!recorder_begin_file_choice(recorder)) return false;
    KelFileDialogRequest request;
    request.title = "Save Audio File";
    request.default_name = "untitled";
    request.types = {{"WAV Audio File (16 bits)", ".wav"}, {"AIFF Audio File (16 bits)", ".aiff"}};
    const KelFileDialogAnswer answer = kel_file_dialog_service().save_file(request);
    // The first type is WAV; whatever else the dialog answers is the second, AIFF.
    const bool installed =
        answer.chosen &&
        recorder_use_file(recorder, answer.path,
                          answer.type_index == 0 ? KelSoundFileType::Wav : KelSoundFileType::Aiff);
    recorder_end_file_choice(recorder);
    return installed;
}
