#pragma once
// Binds the window's Check Spelling, Edit Dictionary and Correct Recognized Text commands
// to its extras.
#include "ui/services/roles.h"

namespace vivuruzoriz {

class ExtrasUi;
class FormController;
class MarkupController;
using SpellingCommandsRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries, FeatureActions>;

// Check Spelling corrects fields through forms and comments through markup.
void install_spelling_commands(SpellingCommandsRoles window, ExtrasUi& extras, FormController* forms,
                               MarkupController* markup);

}  // namespace vivuruzoriz
