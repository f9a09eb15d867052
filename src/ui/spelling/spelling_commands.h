#pragma once
// Binds the window's Check Spelling, Edit Dictionary and Correct Recognized Text commands
// to its extras.
namespace vivuruzoriz {

class ExtrasUi;
class FormController;
class MarkupController;
class WindowServices;

// Check Spelling corrects fields through forms and comments through markup.
void install_spelling_commands(WindowServices& window, ExtrasUi& extras, FormController* forms,
                               MarkupController* markup);

}  // namespace vivuruzoriz
