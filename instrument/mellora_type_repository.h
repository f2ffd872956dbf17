#pragma once
// The instrument's fill of the module type repository: one category, "L", holding the
// module types whose settings a user reaches from the panel and MIDI links, each with
// the display name and help text of those settings, and its label from the instrument's
// table of module types.
//
// Threads: the thread that starts the application, before the repository is read.
class KELTypeRepositoryFill;

// Adds the category and its types. A type of the description table that the instrument
// cannot create is left out with its descriptions.
void mellora_fill_type_repository(KELTypeRepositoryFill& repository);
