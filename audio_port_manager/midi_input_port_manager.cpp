/*
 * Owns the MIDI input ports it opens and applies the saved receive channel to the input state;
 * ports come from a factory and are kept only when they open.
 */
#include "audio_port_manager/midi_input_port_manager.h"

#include "audio_port_manager/audio_port_mgr_registry.h"

CMidiInputPortManager::CMidiInputPortManager() : state_(std::make_unique<MidiInputState>()) {}

CMidiInputPortManager::~CMidiInputPortManager() {
    closeAll();
}

CMidiInputPort* CMidiInputPortManager::openPort(CPortFactory& factory, int id) {
    std::unique_ptr<CMidiInputPort> port = factory.createMidiInputPort(id, *this);
    // A port that fails to open is destroyed here.
    if (!port || !port->open()) return nullptr;
    ports_.push_back(std::move(port));
    return ports_.back().get();
}

void CMidiInputPortManager::closeAll() {
    // Each port is closed before the list drops it.
    for (auto& port : ports_)
        port->close();
    ports_.clear();
}

void CMidiInputPortManager::applySettings() {
    state_->set_receive_channel(AudioPortMgrRegistry::getMidiChannel());
    state_->set_omni(true); // the plug-in always starts in omni mode
}
