#pragma once
// The model of the "Edit MIDI Link" dialog (also "Add MIDI Link"): the parameter's name,
// the controller and channel combo boxes, the minimum and maximum trackbars (0 to 127,
// a tick every 8) with their value texts. The window shows it and feeds the user's
// choices back; OK hands the choices to the model, Cancel leaves it as it was opened.
//
// Threads: the interface thread.
#include <cstdint>
#include <memory>
#include <string>

class Parameter;

class MidiLinkEditDialog {
  public:
    enum class Mode { kAdd, kEdit };
    static constexpr int kTrackMinimum = 0;
    static constexpr int kTrackMaximum = 127;
    static constexpr int kTickEvery = 8;

    // `linked` (may be null) is copied: the value texts move the copy, never the module's
    // own parameter.
    MidiLinkEditDialog(Mode mode, std::string parameter_name, int32_t controller, int32_t channel,
                       int minimum_position, int maximum_position, const Parameter* linked);
    ~MidiLinkEditDialog();
    MidiLinkEditDialog(MidiLinkEditDialog&&) noexcept;
    MidiLinkEditDialog& operator=(MidiLinkEditDialog&&) noexcept;

    // ---- what the window shows ----
    std::string title() const;
    const std::string& parameter_text() const { return parameter_name_; }
    int controller_selection() const { return controller_selection_; }
    int channel_selection() const { return channel_selection_; }
    int minimum_track() const { return minimum_track_; }
    int maximum_track() const { return maximum_track_; }
    std::string minimum_text() const { return value_text(minimum_track_); }
    std::string maximum_text() const { return value_text(maximum_track_); }
    // The linked parameter's display text at that controller position, or the position
    // as a number when there is no linked parameter.
    std::string value_text(int position) const;

    // ---- what the user does ----
    void select_controller(int index);
    void select_channel(int index);
    void move_minimum(int position);
    void move_maximum(int position);
    // The choices become the model's values; Cancel needs no call.
    void ok();

    // ---- the values (the opening ones until OK) ----
    bool accepted() const { return accepted_; }
    Mode mode() const { return mode_; }
    int32_t controller() const { return controller_; }
    int32_t channel() const { return channel_; }
    int minimum_position() const { return minimum_position_; }
    int maximum_position() const { return maximum_position_; }

  private:
    Mode mode_;
    std::string parameter_name_;
    int32_t controller_, channel_;
    int minimum_position_, maximum_position_;
    std::unique_ptr<Parameter> linked_;
    int controller_selection_, channel_selection_, minimum_track_, maximum_track_;
    bool accepted_ = false;
};
