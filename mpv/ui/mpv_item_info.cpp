#include "mpv/ui/mpv_item_info.h"

#include "framework/kel_registry.h"
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"

namespace {

// At most `count` characters of UTF-8 text (a character is a lead byte and its followers).
std::string first_characters(const std::string& text, std::size_t count) {
    std::size_t i = 0, seen = 0;
    while (i < text.size()) {
        // Only lead bytes are counted, because the && skips seen++ for follower bytes. For "héllo"
        // with count 2, the loop stops at byte 3 and returns "hé"; a count of 0 returns an empty
        // string.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) break;
        ++i;
    }
    return text.substr(0, i);
}

// A date whose year and day of month are both zero counts as no date stored.
bool dated(const std::tm& t) {
    return t.tm_year != 0 || t.tm_mday != 0;
}

// The object row of a node with the shared texts, and for a preset or MIDI link map the
// patch it belongs to.
struct Object {
    MpvDbPatchTable::Ref patch;   // an instrument or sub-patch
    MpvDbPresetTable::Ref preset; // a preset
    TKelRowRef<MpvDbMidiLink> link;
    MpvDbMetadataRow* row = nullptr;
    MpvDbPatchTable::Ref owner; // the preset's or MIDI link map's patch
};

// Instrument and library nodes both read the patch table. The result is false for any other type,
// or when the row is absent. owner stays empty when the preset or link map has a patch id of 0.
bool find(MpvDb& db, const MpvDbTree& node, Object& o) {
    switch (node.type) {
    case MpvDbTree::eInstrument:
    case MpvDbTree::eLibrary:
        o.patch = db.GetPatchTable()->GetRow(node.item);
        o.row = o.patch.get();
        break;
    case MpvDbTree::ePreset:
        o.preset = db.GetPresetTable()->GetRow(node.item);
        o.row = o.preset.get();
        if (o.preset && o.preset->GetPatchId()) o.owner = db.GetPatchTable()->GetRow(o.preset->GetPatchId());
        break;
    case MpvDbTree::eMidiLink:
        o.link = db.GetMidiLinkTable()->GetRow(node.item);
        o.row = o.link.get();
        if (o.link && o.link->GetPatchId()) o.owner = db.GetPatchTable()->GetRow(o.link->GetPatchId());
        break;
    default:
        break;
    }
    return o.row != nullptr;
}

} // namespace

bool mpv_item_has_info(int type) {
    return type == MpvDbTree::eInstrument || type == MpvDbTree::eLibrary || type == MpvDbTree::ePreset ||
           type == MpvDbTree::eMidiLink;
}

bool mpv_read_item_info(MpvDb& db, int node_id, MpvItemInfo& info) {
    MpvDbTree::Ref node = db.GetTreeTable()->GetNode(node_id);
    Object o;
    // On failure, info is left as it was; it is reset only after every check passes.
    if (!node || !mpv_item_has_info(node->type) || !find(db, *node, o)) return false;
    info = MpvItemInfo{};
    info.node = node_id;
    info.title = std::string("Edit ") + MpvDbTree::GetTypeName(node->type) + " Informations";
    info.author = o.row->GetAuthor();
    info.copyright = o.row->GetCopyright();
    info.comment = o.row->GetComment();
    info.created = o.row->GetCreationDate();
    info.modified = o.row->GetModificationDate();
    info.has_created = dated(info.created);
    info.has_modified = dated(info.modified);
    switch (node->type) {
    case MpvDbTree::ePreset:
        info.default_label = "Set as default preset";
        // The default choice is offered only when the owner patch was found; without one,
        // is_default stays false.
        info.offers_default = static_cast<bool>(o.owner);
        info.is_default = o.owner && o.owner->GetDefaultPresetId() == node->item;
        break;
    case MpvDbTree::eMidiLink:
        info.default_label = "Set as default MIDI link";
        info.offers_default = static_cast<bool>(o.owner);
        info.is_default = o.owner && o.owner->GetDefaultMidiLinkId() == node->item;
        break;
    case MpvDbTree::eInstrument:
        info.default_label = "Set as default instrument";
        info.offers_default = true;
        // The default instrument lives in the registry, not in the library file.
        info.is_default = MpvRegistry::getDefaultInstrument() == node->item;
        break;
    default:
        info.default_label = "Mark as default";
        break;
    }
    return true;
}

bool mpv_apply_item_info(MpvDb& db, const MpvItemInfo& info) {
    MpvDbTree::Ref node = db.GetTreeTable()->GetNode(info.node);
    Object o;
    if (!node || !mpv_item_has_info(node->type) || !find(db, *node, o)) return false;
    // The limit counts characters, not bytes, so multibyte text is never cut inside a character.
    const std::string author = first_characters(info.author, MpvItemInfo::kTextMax);
    const std::string copyright = first_characters(info.copyright, MpvItemInfo::kTextMax);
    const std::string comment = first_characters(info.comment, MpvItemInfo::kTextMax);
    // A value of 0 clears the setting, and any value of 0 or more is written after the
    // transaction.
    int default_instrument = -1; // the setting to store once the file has changed; -1: none
    {
        KelDbTransaction transaction(db);
        // Each field is set only when it differs, so an unchanged dialog writes nothing.
        if (author != o.row->GetAuthor()) o.row->SetAuthor(author);
        if (copyright != o.row->GetCopyright()) o.row->SetCopyright(copyright);
        if (comment != o.row->GetComment()) o.row->SetComment(comment);
        if (node->type == MpvDbTree::ePreset && o.owner) {
            const bool now = o.owner->GetDefaultPresetId() == node->item;
            if (info.is_default != now)
                o.owner->SetDefaultPreset(info.is_default ? o.preset : MpvDbPresetTable::Ref());
        } else if (node->type == MpvDbTree::eMidiLink && o.owner) {
            const bool now = o.owner->GetDefaultMidiLinkId() == node->item;
            if (info.is_default != now)
                o.owner->SetDefaultMidiLink(info.is_default ? o.link : TKelRowRef<MpvDbMidiLink>());
        } else if (node->type == MpvDbTree::eInstrument) {
            const bool now = MpvRegistry::getDefaultInstrument() == node->item;
            // Unchecking the box stores 0, which clears the default instrument.
            if (info.is_default != now) default_instrument = info.is_default ? node->item : 0;
        }
        transaction.Commit();
    }
    // This runs after the transaction block, so the registry changes only once Commit has
    // returned.
    if (default_instrument >= 0) MpvRegistry::setDefaultInstrument(default_instrument);
    return true;
}
