#pragma once
// The host's records in the engine's terms, at the plug-in's boundary: its event list
// into MIDI events for the MIDI input port, its time record into the host time that the
// tempo port reads.
//
// Threads: both run on the audio thread (processEvents, and the render's time request);
// they allocate nothing, lock nothing and never wait.
#include "framework/host_services.h"
#include "plugin/vst2_abi.h"

class CVstMidiInputPort;

// Answers true for an event it takes itself, which then stays out of the port.
using VstMidiTaker = bool (*)(void* context, const vst2::MidiEvent& event);

// Every MIDI event of the list as {delta frames, status, data 1, data 2} into the port;
// SysEx and other event types, null slots and bytes that are not a status byte are
// skipped, and a negative offset is taken as 0. Each event goes to `take` first, when
// given. Answers the events queued (a closed port or a full queue takes none).
int vst_receive_midi_events(const vst2::Events* events, CVstMidiInputPort& port, VstMidiTaker take = nullptr,
                            void* context = nullptr);

// Tempo and position only where their validity bits are set; playing while the
// transport plays or records. False for a null record.
bool vst_time_to_host_time(const vst2::TimeInfo* info, KelHostTime& out);
