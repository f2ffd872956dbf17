/*
 * Static accessors that read and write three user settings through the process-wide settings
 * object from instance(); each getter starts from its default, which stands when instance()
 * answers null.
 */
#include "audio_port_manager/audio_port_mgr_registry.h"

int AudioPortMgrRegistry::getMidiChannel() {
    int channel = kDefaultMidiChannel;
    if (KelRegistry* r = instance()) r->readInt(kKelSettingsUser, "Midi_Channel", channel);
    // A stored 0 or 17, like anything outside 1..16, answers channel 1.
    return channel < 1 || channel > 16 ? kDefaultMidiChannel : channel;
}

void AudioPortMgrRegistry::setMidiChannel(int channel) {
    // The same check on writing: a call with 20 stores 1.
    if (KelRegistry* r = instance())
        r->writeInt(kKelSettingsUser, "Midi_Channel",
                    channel < 1 || channel > 16 ? kDefaultMidiChannel : channel);
}

bool AudioPortMgrRegistry::getOmniMode() {
    bool on = kDefaultOmniMode;
    if (KelRegistry* r = instance()) r->readBool(kKelSettingsUser, "Omni_Mode", on);
    return on;
}

void AudioPortMgrRegistry::setOmniMode(bool on) {
    if (KelRegistry* r = instance()) r->writeBool(kKelSettingsUser, "Omni_Mode", on);
}

bool AudioPortMgrRegistry::getAudioDefault(std::string& out) {
    KelRegistry* r = instance();
    // False when there is no settings object, else the reader's own answer.
    return r && r->readText(kKelSettingsUser, "Audio_Default", out);
}

void AudioPortMgrRegistry::setAudioDefault(std::string_view selection) {
    if (KelRegistry* r = instance()) r->writeText(kKelSettingsUser, "Audio_Default", selection);
}
