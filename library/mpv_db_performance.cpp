/*
 * Stores performances, which record a patch, preset and MIDI link map by id. Each also holds the
 * name and source text of an effect preset and of an effect MIDI map, plus polyphony and pitch
 * wheel range. Both CreatePerformance and CopyPerformance build a prototype row and hand it to
 * Store. Store adds the row and then a tree node of type ePerformance. The text members hold the
 * stored form, and the getters convert back to the system code page.
 */
#include "library/mpv_db_performance.h"

#include "framework/kel_utf8_converter.h"
#include "library/mpv_db_metadata.h"

MpvDbPerformance::MpvDbPerformance(MpvDbPerformanceTable* table, int id) : KelDbRow(table, id) {}

// Only the four texts pass through MpvDbStoredText. The ids, polyphony and pitch wheel range are
// stored exactly as given, with no check that the ids exist.
MpvDbPerformance::MpvDbPerformance(MpvDbPerformanceTable* table, int patch_id, int preset_id,
                                   int midi_link_id, const std::string& fx_preset_name,
                                   const std::string& fx_preset_source, const std::string& fx_midi_name,
                                   const std::string& fx_midi_source, int polyphony, int pitch_wheel_range,
                                   bool raw)
    : KelDbRow(table, 0), id_patch(patch_id), id_preset(preset_id), id_midilink(midi_link_id),
      fx_preset_name(MpvDbStoredText(fx_preset_name, raw)),
      fx_preset_source(MpvDbStoredText(fx_preset_source, raw)),
      fx_midi_name(MpvDbStoredText(fx_midi_name, raw)), fx_midi_source(MpvDbStoredText(fx_midi_source, raw)),
      polyphony(polyphony), pitch_wheel_range(pitch_wheel_range) {}

// Each getter converts from UTF-8 to the system code page on every call and keeps no cached copy.
std::string MpvDbPerformance::GetFxPresetName() const {
    return KelUTF8Converter::FromUtf8(fx_preset_name);
}
std::string MpvDbPerformance::GetFxPresetSource() const {
    return KelUTF8Converter::FromUtf8(fx_preset_source);
}
std::string MpvDbPerformance::GetFxMidiName() const {
    return KelUTF8Converter::FromUtf8(fx_midi_name);
}
std::string MpvDbPerformance::GetFxMidiSource() const {
    return KelUTF8Converter::FromUtf8(fx_midi_source);
}

// Each id setter goes through KelDbSetAndWrite with a lambda that updates only its own column.
// Unlike the metadata text setters, it stamps no modification date.
void MpvDbPerformance::SetPatchId(int id) {
    KelDbSetAndWrite(id_patch, id, [&] { GetLiveTable().UpdateColumns(*this, "id_patch"); });
}
void MpvDbPerformance::SetPresetId(int id) {
    KelDbSetAndWrite(id_preset, id, [&] { GetLiveTable().UpdateColumns(*this, "id_preset"); });
}
void MpvDbPerformance::SetMidiLinkId(int id) {
    KelDbSetAndWrite(id_midilink, id, [&] { GetLiveTable().UpdateColumns(*this, "id_midilink"); });
}

MpvDbPerformanceTable::MpvDbPerformanceTable(KelDb* db, MpvDbTreeTable* tree)
    : TKelDbTable(db, "Performance", "id_performance"), tree_(tree) {
    using Row = MpvDbPerformance;
    static const TKelDbColumn<Row, int> kPatch("id_patch", &Row::id_patch);
    static const TKelDbColumn<Row, int> kPreset("id_preset", &Row::id_preset);
    static const TKelDbColumn<Row, int> kMidiLink("id_midilink", &Row::id_midilink);
    static const TKelDbColumn<Row, std::string> kFxPresetName("fx_preset_name", &Row::fx_preset_name);
    static const TKelDbColumn<Row, std::string> kFxPresetSource("fx_preset_source", &Row::fx_preset_source);
    static const TKelDbColumn<Row, std::string> kFxMidiName("fx_midi_name", &Row::fx_midi_name);
    static const TKelDbColumn<Row, std::string> kFxMidiSource("fx_midi_source", &Row::fx_midi_source);
    static const TKelDbColumn<Row, int> kPolyphony("polyphony", &Row::polyphony);
    static const TKelDbColumn<Row, int> kPitchWheelRange("pitch_wheel_range", &Row::pitch_wheel_range);
    RegisterColumns({&kPatch, &kPreset, &kMidiLink, &kFxPresetName, &kFxPresetSource, &kFxMidiName,
                     &kFxMidiSource, &kPolyphony, &kPitchWheelRange});
}

// The node is created only when the row was stored; an empty handle means neither row nor node
// exists. `raw` and `expanded` apply to the node only, since the prototype's texts were settled
// when it was built.
MpvDbPerformanceTable::Ref MpvDbPerformanceTable::Store(const MpvDbPerformance& prototype, int parent,
                                                        const std::string& name, bool expanded, bool raw) {
    Ref performance = AddRow(prototype);
    if (performance)
        tree_->CreateNode(name, MpvDbTree::ePerformance, performance->GetId(), parent, expanded, raw);
    return performance;
}

MpvDbPerformanceTable::Ref MpvDbPerformanceTable::CreatePerformance(
    int parent, const std::string& name, int patch_id, int preset_id, int midi_link_id,
    const std::string& fx_preset_name, const std::string& fx_preset_source, const std::string& fx_midi_name,
    const std::string& fx_midi_source, int polyphony, int pitch_wheel_range, bool raw) {
    // New performances get a collapsed node, and `raw` governs both the texts and the node name.
    return Store(MpvDbPerformance(this, patch_id, preset_id, midi_link_id, fx_preset_name, fx_preset_source,
                                  fx_midi_name, fx_midi_source, polyphony, pitch_wheel_range, raw),
                 parent, name, false, raw);
}

MpvDbPerformanceTable::Ref MpvDbPerformanceTable::CopyPerformance(const MpvDbPerformance& original,
                                                                  int parent,
                                                                  const std::string& stored_name) {
    // The original's members are already in the stored form, so `raw` is true for the texts and
    // for the node name. Unlike CopyPatch, the copy keeps the patch, preset and MIDI link ids, and
    // its node starts expanded.
    return Store(MpvDbPerformance(this, original.id_patch, original.id_preset, original.id_midilink,
                                  original.fx_preset_name, original.fx_preset_source, original.fx_midi_name,
                                  original.fx_midi_source, original.polyphony, original.pitch_wheel_range,
                                  true),
                 parent, stored_name, true, true);
}
