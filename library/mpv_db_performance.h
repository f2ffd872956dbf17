#pragma once
// Performances (table Performance): a stored combination of instrument, preset and MIDI
// link map, the names and texts of the effect preset and the effect MIDI map, the
// polyphony and the pitch wheel range in semitones; tree type 16.
//
// Threads: user-interface thread only.
#include <string>

#include "library/kel_db_typed_table.h"
#include "library/mpv_db_tree.h"

class MpvDbPerformanceTable;

class MpvDbPerformance : public KelDbRow {
  public:
    using Table = MpvDbPerformanceTable;
    MpvDbPerformance(MpvDbPerformanceTable* table, int id);
    MpvDbPerformance(MpvDbPerformanceTable* table, int patch_id, int preset_id, int midi_link_id,
                     const std::string& fx_preset_name, const std::string& fx_preset_source,
                     const std::string& fx_midi_name, const std::string& fx_midi_source, int polyphony,
                     int pitch_wheel_range, bool raw);

    int GetPatchId() const { return id_patch; }
    int GetPresetId() const { return id_preset; }
    int GetMidiLinkId() const { return id_midilink; }
    std::string GetFxPresetName() const;
    std::string GetFxPresetSource() const;
    std::string GetFxMidiName() const;
    std::string GetFxMidiSource() const;
    int GetPolyphony() const { return polyphony; }
    int GetPitchWheelRange() const { return pitch_wheel_range; }
    void SetPatchId(int id);
    void SetPresetId(int id);
    void SetMidiLinkId(int id);

    int id_patch = 0, id_preset = 0, id_midilink = 0;
    std::string fx_preset_name, fx_preset_source, fx_midi_name, fx_midi_source;
    int polyphony = 0, pitch_wheel_range = 0;
};

class MpvDbPerformanceTable : public TKelDbTable<MpvDbPerformance> {
  public:
    MpvDbPerformanceTable(KelDb* db, MpvDbTreeTable* tree);
    Ref CreatePerformance(int parent, const std::string& name, int patch_id, int preset_id, int midi_link_id,
                          const std::string& fx_preset_name, const std::string& fx_preset_source,
                          const std::string& fx_midi_name, const std::string& fx_midi_source, int polyphony,
                          int pitch_wheel_range, bool raw);
    // A copy of the stored values; its node is expanded and named with the stored form.
    Ref CopyPerformance(const MpvDbPerformance& original, int parent, const std::string& stored_name);

  private:
    Ref Store(const MpvDbPerformance& prototype, int parent, const std::string& name, bool expanded,
              bool raw);

    MpvDbTreeTable* tree_;
};
