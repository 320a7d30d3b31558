/*
 * Explains a failed parse by walking the raw argument words a second time, apart from the parser.
 * KnownOf first gathers the command and option names from the CLI::App; CommandWord then finds the
 * command, and UnknownOption looks for an option which that command does not take.
 * ExplainArgumentError reports the first finding, in the order unknown option, missing command,
 * unknown command, and answers "" when none applies. RewriteHelpCommand makes the same walk before
 * parsing. The gathered tables hold pointers to the app's options, so the app must outlive them.
 */
#include "cli/argument_errors.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace {

// Words people bring from other loaders and tools, and the option that does
// their job here.
const std::map<std::string, std::string> kSynonyms = {
    {"--port", "--serial"},       {"--device", "--serial"},     {"--tty", "--serial"},
    {"--com", "--serial"},        {"--serial-port", "--serial"}, {"--baudrate", "--baud"},
    {"--baud-rate", "--baud"},    {"--speed", "--baud"},        {"--rate", "--baud"},
    {"--ip", "--udp"},            {"--host", "--udp"},          {"--address", "--udp"},
    {"--vid", "--usb"},           {"--pid", "--usb"},           {"--serial-number", "--usb-serial"},
    {"--sn", "--usb-serial"},     {"--path", "--usb-path"},     {"--hidraw", "--usb-path"},
    {"--silent", "--quiet"},      {"--debug", "--verbose"},     {"--timeout", "--wait"},
    {"--log-file", "--log"},      {"--output", "--log"},        {"--skip-same", "--if-changed"},
    {"--pre-verify", "--if-changed"}, {"--start", "--run"},     {"--reset", "--run"},
};

std::string Lower(std::string text)
{
    // The cast to unsigned char is needed: tolower is undefined for a negative char, which a byte
    // of a UTF-8 letter is where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Levenshtein distance in a single row: after round i, row[j] is the cost of turning the first i
// characters of `a` into the first j of `b`. A swap of two neighbours costs 2, so "flahs" is 2
// away from "flash".
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the previous round's value here. It is saved before the overwrite
            // because the next column needs it as its diagonal, the cost without either last
            // character.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The candidate closest to `word`: the same but for case, one that `word`
// holds (write_flash -> flash), or one within a typing slip or two.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates)
{
    const std::string lower = Lower(word);
    std::string best;
    // One more than the largest distance accepted. The strict comparison below keeps the earlier
    // candidate when two are equally near.
    std::size_t bestDistance = 3;
    for (const std::string& c : candidates) {
        if (Lower(c) == lower)
            return c;
        const std::string bare = c.substr(c.find_first_not_of('-'));
        // Names under four letters are left out of this test, or "run" would be found inside
        // "prune".
        if (bare.size() >= 4 && lower.find(bare) != std::string::npos)
            return c;
        const std::size_t d = EditDistance(lower, c);
        // The length includes the dashes: "list" allows one edit, "--udp" with its five characters
        // allows two.
        const std::size_t allowed = c.size() >= 5 ? 2 : 1;
        if (d < bestDistance && d <= allowed) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

// What the parser knows, in a form that can be searched by the words as typed, dashes included.
struct Known {
    std::vector<std::string> commands;
    std::vector<std::string> options;              // "--serial", "-q"
    std::map<std::string, const CLI::Option*> byName;
    // The names each command takes besides the options of every command
    // (key ""): "--replace" is stamp's alone.
    std::map<std::string, std::set<std::string>> namesOf;
};

void AddOptions(const CLI::App& app, const std::string& command, Known& known)
{
    // The entry is made even for a command without options; CommandsTaking looks each command up
    // with at(), which would throw otherwise.
    std::set<std::string>& names = known.namesOf[command];
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            // CLI11 gives the names without dashes. When two commands share a name, the one added
            // last stays in byName, while namesOf keeps them apart.
            known.byName["--" + name] = option;
            names.insert("--" + name);
            // An option such as --same-hardware belongs to two commands but is listed once. Short
            // names are not listed, so they are never suggested.
            if (std::find(known.options.begin(), known.options.end(), "--" + name) == known.options.end())
                known.options.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            known.byName["-" + name] = option;
            names.insert("-" + name);
        }
    }
}

Known KnownOf(const CLI::App& app)
{
    Known known;
    AddOptions(app, "", known);
    // The overload with a filter goes through all registered commands. Without one, CLI11 returns
    // just the commands already parsed, and before a parse there are none.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        known.commands.push_back(command->get_name());
        AddOptions(*command, command->get_name(), known);
    }
    return known;
}

// Whether `command` ("" before a command is known) takes the option `name`.
bool Takes(const Known& known, const std::string& command, const std::string& name)
{
    if (known.namesOf.at("").count(name))
        return true;
    // With no command to judge by, an option of any command passes, so that the missing or
    // mistyped command is reported instead.
    if (command.empty())
        return known.byName.count(name) > 0;
    const auto it = known.namesOf.find(command);
    return it != known.namesOf.end() && it->second.count(name) > 0;
}

// The commands that take the option `name`, for "--replace is an option of stamp".
std::string CommandsTaking(const Known& known, const std::string& name)
{
    std::string text;
    for (const std::string& c : known.commands)
        if (known.namesOf.at(c).count(name))
            text += (text.empty() ? "" : ", ") + c;
    return text;
}

std::string CommandList(const Known& known)
{
    std::string text;
    for (const std::string& c : known.commands)
        text += (text.empty() ? "" : ", ") + c;
    return text;
}

// Whether the word after the option `arg` is that option's value: an
// option that takes one takes the next word, unless its value may be left
// out (--usb) and the word is a command.
bool TakesNext(const Known& known, const std::vector<std::string>& args, std::size_t i)
{
    const std::string& arg = args[i];
    // "--baud=9600" is looked up as "--baud"; as its value is in the same word, the next word is
    // not taken.
    const auto it = known.byName.find(arg.substr(0, arg.find('=')));
    if (it == known.byName.end() || arg.find('=') != std::string::npos || i + 1 >= args.size())
        return false;
    const CLI::Option* option = it->second;
    const bool isCommand =
        std::find(known.commands.begin(), known.commands.end(), args[i + 1]) != known.commands.end();
    // A flag has a maximum of 0 and takes nothing. In "--usb flash" the minimum is 0 and the next
    // word is a command, so "flash" stays the command.
    return option->get_items_expected_max() > 0 && !(option->get_items_expected_min() == 0 && isCommand);
}

bool IsOption(const std::string& arg)
{
    // A lone "-" counts as a word. UnknownOption relies on the length test when it reads arg[1].
    return arg.size() > 1 && arg[0] == '-';
}

// The first word that is neither an option nor an option's value: the command.
std::size_t CommandWord(const Known& known, const std::vector<std::string>& args)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!IsOption(args[i]))
            return i;
        // Steps over the value: in "--baud 9600 flash" the walk goes from index 0 to 2, and "9600"
        // is not mistaken for the command. The result is args.size() when there is no command.
        if (TakesNext(known, args, i))
            ++i;
    }
    return args.size();
}

// The first option that the command given (`command`, "" when none is)
// does not take, or "".
std::string UnknownOption(const Known& known, const std::vector<std::string>& args, const std::string& command)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!IsOption(arg))
            continue;
        const std::string name = arg.substr(0, arg.find('='));
        if (Takes(known, command, name)) {
            // The value is skipped here too, so one that starts with '-' is not reported as an
            // unknown option.
            if (TakesNext(known, args, i))
                ++i;
            continue;
        }
        // Short flags given together (-qv) are known when each one is.
        if (arg[1] != '-' && std::all_of(name.begin() + 1, name.end(), [&](char c) {
                return Takes(known, command, std::string("-") + c);
            }))
            continue;
        return name;
    }
    return {};
}

}  // namespace

std::string ExplainArgumentError(const CLI::App& app, const std::vector<std::string>& args)
{
    const Known known = KnownOf(app);
    const std::size_t at = CommandWord(known, args);
    const bool isCommand =
        at < args.size() && std::find(known.commands.begin(), known.commands.end(), args[at]) != known.commands.end();
    // Stays empty for a mistyped command as well; Takes then accepts the options of every command,
    // and "flahs --run" is answered with the nearest command, not with a complaint about --run.
    const std::string command = isCommand ? args[at] : std::string();
    const std::string name = UnknownOption(known, args, command);
    if (!name.empty()) {
        const auto synonym = kSynonyms.find(Lower(name));
        // A synonym is offered only where it would work: --start becomes --run for flash, but not
        // for erase, which has no --run.
        if (synonym != kSynonyms.end() && Takes(known, command, synonym->second))
            return "there is no option " + name + "; did you mean " + synonym->second + "?";
        const std::string owners = CommandsTaking(known, name);
        // `command` is not empty here: without a command, UnknownOption lets every registered name
        // pass, so a name with owners would not have been returned.
        if (!owners.empty())
            return name + " is an option of " + owners + ", not of " + command;
        std::vector<std::string> candidates;
        for (const std::string& option : known.options)
            if (Takes(known, command, option))
                candidates.push_back(option);
        const std::string nearest = Nearest(name, candidates);
        return "there is no option " + name + (nearest.empty() ? "" : "; did you mean " + nearest + "?");
    }
    if (at == args.size())
        return "no command given; the commands are " + CommandList(known);
    const std::string& word = args[at];
    // The command and its options are all known, so the mistake is of another kind, such as a bad
    // value, and the parser's message is kept.
    if (std::find(known.commands.begin(), known.commands.end(), word) != known.commands.end())
        return "";
    const std::string nearest = Nearest(word, known.commands);
    return "'" + word + "' is not a command" + (nearest.empty() ? "" : " (did you mean '" + nearest + "'?)") +
           "; the commands are " + CommandList(known);
}

std::vector<std::string> RewriteHelpCommand(const CLI::App& app, const std::vector<std::string>& args)
{
    const Known known = KnownOf(app);
    const std::size_t at = CommandWord(known, args);
    // Only a "help" in the command's place counts; in "--log help flash" it is the option's value
    // and the arguments stay as they are.
    if (at == args.size() || args[at] != "help")
        return args;
    // Options before the word are kept and what follows the named command is dropped: "-q help
    // flash --run" becomes "-q flash --help".
    std::vector<std::string> rewritten(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
    // "help flash": the command's own help.
    if (at + 1 < args.size() &&
        std::find(known.commands.begin(), known.commands.end(), args[at + 1]) != known.commands.end())
        rewritten.push_back(args[at + 1]);
    rewritten.push_back("--help");
    return rewritten;
}
