// Where the user-facing messages of the links and the window go: a message
// box in the window, standard error in the command-line loader, a recorder in
// tests. The links report their own failures here, as a modal box without an
// owner window would on the desktop.
#pragma once
#include <string>

namespace platform {

enum class MessageIcon { None, Error, Question, Information };

class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    // Shows a message and returns once the user has read it.
    virtual void Show(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
    // Asks a yes/no question; true for Yes. `defaultYes` names the answer
    // that Enter gives: No where a hasty Yes would cost something.
    virtual bool AskYesNo(const std::string& text, const std::string& caption, bool defaultYes) = 0;
};

// The sink in force for the process. Without one set, messages go to stderr
// and questions are answered No.
IMessageSink& MessageSink();
// Replaces the sink; returns the previous one (nullptr for the default).
IMessageSink* SetMessageSink(IMessageSink* sink);

// Shorthand for MessageSink().Show(...).
void ShowMessage(const std::string& text, const std::string& caption = {},
                 MessageIcon icon = MessageIcon::Error);

}  // namespace platform
