// xmlsift: prints the text of XML documents, through the filter library.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "atomic_output.h"
#include "descriptor_budget.h"
#include "document_host.h"
#include "encoding_choice.h"
#include "filter_library.h"
#include "input_identity.h"
#include "input_spool.h"
#include "line_escape.h"
#include "output_sink.h"
#include "qorut.h"
#include "standard_descriptors.h"
#include "temporary_files.h"
#include "worker_threads.h"

#ifndef XMLSIFT_VERSION
// Stands in when the build defines no version, so that --version always has something to print.
#define XMLSIFT_VERSION "0"
#endif

using namespace xmlsift_cli;

namespace {

// Used when --window is not given, except with --trace, which leaves the filter's window alone.
constexpr uint32_t DefaultWindowKib = 64;
// Follows the message of each usage error, so it has to stay short and end with a line feed.
constexpr const char *UsageLine = "usage: xmlsift [OPTIONS] FILE...   (xmlsift --help for the options)\n";

// The limits and defaults named here are enforced elsewhere, such as 64 in DefaultWindowKib and
// 1048576 in ParseArguments. A change to one has to be made in both places.
constexpr const char *HelpText =
    "usage: xmlsift [OPTIONS] FILE...\n"
    "\n"
    "Prints the text of each XML document as UTF-8: markup dropped, references\n"
    "decoded, CDATA copied. FILE '-' reads standard input (given once at most);\n"
    "with no FILE, standard input is read unless it is a terminal. A pipe, a FIFO\n"
    "or a device is read as standard input is: kept in the temporary folder while\n"
    "it is filtered, within the spool limit. On a terminal, control characters of\n"
    "the text other than tab and line end are shown as U+FFFD.\n"
    "\n"
    "Text layout: each line end and each end tag gives a new line; a tab stays a\n"
    "tab. A tag with a '/' inside it (an empty-element tag such as <br/>, or a\n"
    "start tag with a path or URL in a value) gives one blank between the words\n"
    "around it, none at the start of a line. A document's text ends with a line end.\n"
    "An XMP packet's text stays in the document's text. Characters that cannot be\n"
    "converted come out as U+FFFD.\n"
    "\n"
    "Repair mode (the default; --exact turns it off) keeps the characters of\n"
    "imperfect documents: brackets in quoted values, a '<' or '&' that begins no\n"
    "markup or reference, ill-formed or four-byte UTF-8, references beyond U+FFFF,\n"
    "XHTML entity names, UTF-16 without a byte-order mark, aliases of the names.\n"
    "\n"
    "Encodings: a byte-order mark (UTF-8, UTF-16), else the declaration's name:\n"
    "the filter reads iso-8859-1 to -9, iso-8859-11, us-ascii, shift_jis, euc-jp,\n"
    "iso-2022-jp, gb2312, big5, euc-kr, windows-1256 and UTF-8 (in repair mode\n"
    "also aliases such as latin1, cp932, gbk, cp949, utf8); any other name iconv\n"
    "knows (windows-1251, koi8-r ...; iconv -l) the program converts to UTF-8\n"
    "while reading. Undeclared text that is plainly not UTF-8 is read as\n"
    "windows-1252, with a warning. Warnings go to stderr as\n"
    "'xmlsift: FILE: warning: ...' and leave the exit status alone.\n"
    "\n"
    "Options:\n"
    "  -o, --output PATH   write to PATH; when PATH is a folder (or ends in '/'),\n"
    "                      one file per document in it: NAME.txt, NAME.json or\n"
    "                      NAME.trace after the document's own name\n"
    "  --json              one JSON object per document and line: file, charset,\n"
    "                      encoding {declared, used}, text, properties, warnings,\n"
    "                      status (and error); bytes that are not UTF-8 (in a\n"
    "                      file name) become U+FFFD\n"
    "  --trace             instead of the text, every call the filter makes on the\n"
    "                      program (output routines and input operations), one per\n"
    "                      line; lines with '>' and '<' are the program's calls into\n"
    "                      the filter\n"
    "  --xmp=object        write each XMP packet to a file of its own: beside the\n"
    "                      output file (OUT.xmp.N.xml), or in the current folder\n"
    "                      after the document's name (NAME.xmp.N.xml); inputs that\n"
    "                      share a name get NAME.2.xmp.N.xml, NAME.3...\n"
    "  --xmp=properties    print each XMP packet's properties, one per line as\n"
    "                      'property NAME = VALUE' (in JSON: \"properties\"); a\n"
    "                      nested one keeps its path (xmpMM:History[2]/stEvt:action)\n"
    "  --exact             the filter's exact rules instead of repair mode\n"
    "  --encoding NAME     read every document as NAME (iconv -l), converted to\n"
    "                      UTF-8; overrides the byte-order mark and the declaration\n"
    "  --window KIB        the filter's input window in KiB (1 to 1048576; 64 by\n"
    "                      default, the filter's own 2 with --trace)\n"
    "  --spool-limit MIB   the most that inputs read as standard input is may keep\n"
    "                      in TMPDIR (default: half its free space)\n"
    "  -j, --jobs N        filter N documents at once; output stays in input order\n"
    "  --stats             bytes, characters and throughput per file on stderr,\n"
    "                      and a total for several files\n"
    "  --no-progress       no progress bar (it is shown on a terminal's stderr\n"
    "                      when the output goes elsewhere and the work is long)\n"
    "  --filter PATH       load the filter library from PATH\n"
    "  -h, --help          this help\n"
    "  --version           the program's version\n"
    "\n"
    "Output files appear under their names only when complete. An output that\n"
    "names an input is refused; a packet file that would, gets another name.\n"
    "Warnings (a packet turned away, a packet file renamed) are lines\n"
    "'xmlsift: FILE: warning: ...' on stderr, or \"warnings\" in JSON.\n"
    "\n"
    "Exit status: 0 when every document was filtered, 1 when one could not be\n"
    "(missing, unreadable, a folder, an XML declaration not closed within 1024\n"
    "bytes, output not written), 2 for a usage error. A document that ends inside\n"
    "its declaration has no text and gets a warning.\n";

// ParseArguments fills this in. Run then completes it, with the input identities, the terminal
// flag and the window default, before any worker starts; from then on the workers share it and it
// must not change.
struct Config {
    DocumentOptions document;
    std::string output;  // empty: standard output
    // Chooses between one output file per document and one stream for all of them. It is settled
    // once all options are read.
    bool outputFolder = false;
    bool stats = false;
    bool progress = true;
    unsigned jobs = 1;
    uint32_t windowKib = 0;  // 0: DefaultWindowKib, or with --trace the filter's default
    uint64_t spoolLimitMib = 0;  // 0: half the free space of the temporary folder
    std::string filterPath;
    std::vector<std::string> files;
};

// std::exit runs no destructors of local objects, so Run calls this only before it opens an output
// or starts a thread.
[[noreturn]] void UsageError(const std::string &message) {
    std::fprintf(stderr, "xmlsift: %s\n%s", message.c_str(), UsageLine);
    std::exit(2);
}

// Takes plain decimal digits only: a sign, a blank or a unit is refused, while leading zeros pass.
// When the number is out of range, value has been overwritten although the result is false.
bool ParseNumber(const std::string &text, unsigned long long low, unsigned long long high, unsigned long long &value) {
    // Twelve digits give at most 999999999999, which strtoull cannot overflow, so the range test
    // below sees the true number.
    if (text.empty() || text.size() > 12) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

// Options and files may be mixed in any order, and a repeated option takes its last value. Errors
// do not return: they end the program through UsageError.
Config ParseArguments(int argc, char **argv) {
    Config config;
    bool sawXmp = false;
    bool sawTrace = false, sawJson = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is a file, and so is everything after "--": "-- -x.xml" names the file
        // -x.xml. An empty argument also counts as a file and fails later as one.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            config.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            // Only the first '=' divides, so "--output=a=b" gives the path "a=b".
            std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
        } else if (arg.size() > 2) {  // -oPATH, -j4
            name = arg.substr(0, 2);
            value = arg.substr(2);
            hasValue = true;
        }
        // Without an attached value this takes the next argument and moves i past it, so an option
        // may call it only once. The next argument is taken even when it starts with a dash: "-o
        // --json" writes to a file named --json.
        auto needValue = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= argc) UsageError("option " + name + " needs a value");
            return argv[++i];
        };
        auto noValue = [&]() {
            if (hasValue) UsageError("option " + name + " takes no value");
        };
        unsigned long long number = 0;
        // Help and version act as soon as they are met, so arguments after them are not checked.
        if (name == "-h" || name == "--help") {
            noValue();
            std::fputs(HelpText, stdout);
            std::exit(0);
        } else if (name == "--version") {
            noValue();
            std::printf("xmlsift %s\n", XMLSIFT_VERSION);
            std::exit(0);
        } else if (name == "--trace") {
            noValue();
            sawTrace = true;
            config.document.mode = OutputMode::Trace;
        } else if (name == "--json") {
            noValue();
            sawJson = true;
            config.document.mode = OutputMode::Json;
        } else if (name == "--exact") {
            noValue();
            config.document.exact = true;
        } else if (name == "--encoding") {
            std::string encoding = needValue();
            // Checked here so that a mistyped name is one usage error, not a failure repeated for
            // each document.
            if (!IconvKnows(encoding))
                UsageError("--encoding: iconv knows no encoding '" + encoding + "' (iconv -l lists them)");
            config.document.encoding = encoding;
        } else if (name == "--stats") {
            noValue();
            config.stats = true;
        } else if (name == "--no-progress") {
            noValue();
            config.progress = false;
        } else if (name == "--xmp") {
            std::string mode = needValue();
            if (mode == "object") config.document.xmp = XmpMode::Object;
            else if (mode == "properties") config.document.xmp = XmpMode::Properties;
            else UsageError("--xmp takes 'object' or 'properties', not '" + mode + "'");
            sawXmp = true;
        } else if (name == "--window") {
            std::string text = needValue();
            if (!ParseNumber(text, 1, 1048576, number))
                UsageError("--window takes a size in KiB from 1 to 1048576, not '" + text + "'");
            config.windowKib = static_cast<uint32_t>(number);
        } else if (name == "--spool-limit") {
            std::string text = needValue();
            // ParseNumber's twelve digits are reached before this upper bound. Even 999999999999
            // MiB shifted left by 20 in Run stays below 2^60, so the byte count fits in 64 bits.
            if (!ParseNumber(text, 1, 1ull << 40, number))
                UsageError("--spool-limit takes a size in MiB from 1 on, not '" + text + "'");
            config.spoolLimitMib = number;
        } else if (name == "-j" || name == "--jobs") {
            std::string text = needValue();
            if (!ParseNumber(text, 1, 1024, number))
                UsageError(name + " takes a number of documents from 1 to 1024, not '" + text + "'");
            config.jobs = static_cast<unsigned>(number);
        } else if (name == "-o" || name == "--output") {
            config.output = needValue();
            // An attached empty value, as in "--output=", gets this far. It has to be refused,
            // because an empty output means standard output to the rest of the program.
            if (config.output.empty()) UsageError(name + " needs a path");
        } else if (name == "--filter") {
            config.filterPath = needValue();
        } else {
            UsageError("unknown option '" + arg + "'");
        }
    }
    (void)sawXmp;
    // Standard input can be read through only once, so a second "-" would find it used up.
    if (std::count(config.files.begin(), config.files.end(), "-") > 1)
        UsageError("standard input ('-') can be given only once");
    // Both options set the same mode and the later one would silently win; the two flags remember
    // that both were given.
    if (sawTrace && sawJson) UsageError("--trace and --json cannot be used together");
    // With no file, standard input, as filters do, unless a person would have
    // to type the document.
    if (config.files.empty()) {
        if (::isatty(STDIN_FILENO)) UsageError("no input file");
        config.files.push_back("-");
    }
    if (!config.output.empty()) {
        struct stat info {};
        // A trailing slash makes it a folder even when nothing of that name exists, and Run then
        // creates it. Without the slash, "out" is a folder only if it already is one.
        config.outputFolder = config.output.back() == '/' ||
                              (::stat(config.output.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    }
    return config;
}

// Gives the folder the program runs from, which library.Load receives as a place to start from.
// For /usr/bin/xmlsift it is /usr/bin; a bare argv[0] without a slash gives ".".
std::string ExecutableDir(const char *argv0) {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the length it returns.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string(argv0);
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The last part of a path, used to name output files: "dir/a.xml" gives "a.xml", "dir/" gives
// "dir". For "/" nothing is left after the slash, so the name is "document".
std::string BaseName(const std::string &name) {
    if (name == "-") return "stdin";
    std::string base = name;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    return base.empty() ? "document" : base;
}

// base, or base.2, base.3, ... : the first not yet in `used`, which then holds it.
std::string UniqueName(std::unordered_set<std::string> &used, const std::string &base) {
    std::string name = base;
    // Names that came in as they are count too: the inputs x.xml.2, x.xml and x.xml give x.xml.2,
    // x.xml and x.xml.3.
    for (unsigned copy = 2; used.count(name) != 0; ++copy) name = base + "." + std::to_string(copy);
    used.insert(name);
    return name;
}

// Copies from the current offset of from to its end. On failure errno still holds the reason,
// which report() puts into its message, so nothing may come between.
bool CopyAll(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // write may take fewer bytes than it was offered, so the rest is offered again until the
        // block is through.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
    }
}

// Steps of 1000, not 1024: 1500000 becomes 1500, then 1.5, and is shown as "1.5 MB". Whole bytes
// have no decimals, and from TB on the number just grows.
std::string HumanBytes(double bytes) {
    const char *units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// One input and all that becomes of it. A single worker has the task to itself until done is set;
// after that it belongs to the main thread, which reports it.
struct Task {
    DocumentJob job;
    std::string outPath;   // -o FOLDER: the document's own output file
    AtomicOutput out;      // ... while it is written
    // This may also be the shared output's descriptor, which the task does not own and must not
    // close.
    int outFd = -1;        // where the document's output goes, while it is open
    bool spooled = false;  // outFd is a temporary file copied out in order
    // Kept apart from result.ok: a document the filter rejects may still have output worth
    // keeping, while one with this flag set has none that may be used.
    bool outputFailed = false;  // not all of the document's output could be written
    // When this is set the document is not filtered, and --stats leaves it out.
    std::string setupError;
    DocumentResult result;
    // Set and read under the mutex in Run.
    bool done = false;
};

// Draws the bar from a thread of its own, which only reads the two counters. It holds references
// to them, so they have to outlive it.
class Progress {
public:
    // totalBytes 0: not known (an input read as standard input is).
    Progress(bool enabled, std::size_t files, uint64_t totalBytes, std::atomic<uint64_t> &bytes,
             std::atomic<std::size_t> &filesDone)
        : enabled_(enabled), files_(files), total_(totalBytes), bytes_(bytes), filesDone_(filesDone) {
        const char *term = std::getenv("TERM");
        plain_ = term == nullptr || *term == 0 || std::strcmp(term, "dumb") == 0;
        if (!enabled_) return;
        try {
            // The thread starts in the constructor's body, when the mutex, the condition variable
            // and the flags declared after thread_ already exist and plain_ has its value.
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error &) {
            enabled_ = false;  // no thread to spare: no bar
        }
    }
    ~Progress() {
        if (!enabled_) return;
        {
            // stop_ changes under the mutex so that the change cannot fall between Loop's test and
            // its wait, where the wake-up would be lost.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        // After the join no one else touches shown_, so it is read without the lock.
        if (shown_) Erase();
        SetProgressShown(false, plain_);
    }

private:
    // Wakes every 200 ms but draws nothing in the first second, so a short run shows no bar at
    // all.
    void Loop() {
        auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; })) {
            if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) continue;
            uint64_t done = bytes_.load(std::memory_order_relaxed);
            // The cap at 1.0 keeps the bar within its 30 places if a file grew after its size was
            // taken. 50 MB of 200 MB gives 0.25, so 7 signs. With no known total the bar stays
            // empty and only the amount read is shown.
            double fraction = total_ > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total_)) : 0;
            int filled = static_cast<int>(fraction * 30);
            std::string bar(static_cast<std::size_t>(filled), '=');
            bar.resize(30, ' ');
            std::string amount = HumanBytes(static_cast<double>(done));
            if (total_ > 0) amount += " of " + HumanBytes(static_cast<double>(total_));
            else amount += " read";
            char line[160];
            int n = std::snprintf(line, sizeof line, "[%s] %zu/%zu files, %s", bar.c_str(), filesDone_.load(), files_,
                                  amount.c_str());
            // A terminal that cannot erase to the end of the line gets blanks instead.
            std::fprintf(stderr, plain_ ? "\r%-78s" : "\r%s\033[K", n > 0 ? line : "");
            std::fflush(stderr);
            shown_ = true;
            SetProgressShown(true, plain_);
        }
    }

    void Erase() const {
        // The 78 columns match the width to which Loop pads a plain line; a smaller number here
        // would leave remains of the bar.
        if (plain_) std::fprintf(stderr, "\r%78s\r", "");
        else std::fputs("\r\033[K", stderr);
    }

    bool enabled_;
    std::size_t files_;
    uint64_t total_;
    std::atomic<uint64_t> &bytes_;
    std::atomic<std::size_t> &filesDone_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool shown_ = false;
    bool plain_ = false;
};

// Where the documents' output goes when it is one stream (standard output or
// -o FILE), and whether all of it got there.
struct SharedOutput {
    // The default is never closed by this program's output handling; -o FILE replaces it with the
    // descriptor in file.
    int fd = STDOUT_FILENO;
    AtomicOutput file;  // -o FILE
    // True once file is open, which means it has to be committed or abandoned at the end.
    bool owned = false;
    // One document whose output is incomplete sets this for the stream as a whole.
    bool failed = false;
};

std::string Shown(const std::string &name) { return name == "-" ? "(standard input)" : EscapeForLine(name); }

// Works in a fixed order: check the arguments, load the library and set its options, settle all
// names, open the shared output, filter and report the documents, then commit. What can be refused
// is refused before the first output is opened. Returns 0 or 1; usage errors leave with 2 through
// UsageError. With several jobs the documents are filtered in parallel, but reported by this
// thread in input order.
int Run(int argc, char **argv, const StandardDescriptors &standard) {
    Config config = ParseArguments(argc, argv);
    if (config.spoolLimitMib != 0) SetSpoolLimit(config.spoolLimitMib << 20);

    // No output may land on an input: checked before anything is written.
    InputIdentities inputs;
    for (const std::string &file : config.files) {
        // Standard input has no path to go by, so it is identified by its descriptor.
        if (file == "-") inputs.AddDescriptor(STDIN_FILENO);
        else inputs.AddPath(file);
    }
    config.document.inputs = &inputs;
    // The shell may have redirected standard output onto an input, which only the descriptor can
    // show.
    if (config.output.empty() && inputs.IsInput(STDOUT_FILENO))
        UsageError("standard output is one of the input files");
    // For a folder the names are not known yet, so each is checked below when it is formed.
    if (!config.output.empty() && !config.outputFolder && inputs.NamesInput(config.output))
        UsageError("the output " + EscapeForLine(config.output) + " is one of the input files");

    // Declared ahead of the block that runs the workers, so it outlives every call they make into
    // it.
    FilterLibrary library;
    std::string error;
    if (!library.Load(config.filterPath, ExecutableDir(argv[0]), error)) {
        std::fprintf(stderr, "xmlsift: %s\n", error.c_str());
        return 1;
    }
    // Repair mode unless --exact: set every time, so that the choice never
    // rests on the library's default.
    uint32_t readMode = config.document.exact ? UT_READ_MODE_EXACT : UT_READ_MODE_REPAIR;
    if (library.setGlobalOption == nullptr ||
        library.setGlobalOption(UT_OPTION_READ_MODE, &readMode, sizeof readMode) != 0) {
        std::fprintf(stderr, "xmlsift: cannot set the read mode\n");
        return 1;
    }
    // Reads of 64 KiB unless asked otherwise; a trace, which shows every
    // read, keeps the filter's own default window.
    if (config.windowKib == 0 && config.document.mode != OutputMode::Trace) config.windowKib = DefaultWindowKib;
    // Still 0 only for a trace without --window; then the option is not set at all.
    if (config.windowKib != 0) {
        if (library.setGlobalOption == nullptr ||
            library.setGlobalOption(UT_OPTION_INPUT_WINDOW_KIB, &config.windowKib, sizeof config.windowKib) != 0) {
            std::fprintf(stderr, "xmlsift: cannot set the input window\n");
            return 1;
        }
    }

    // Only names are settled here; each document's output file is opened when
    // the document is filtered and closed once its output is written out, so
    // any number of inputs stays within the open-file limit.
    std::vector<Task> tasks(config.files.size());
    std::unordered_set<std::string> usedNames;     // -o FOLDER: output names taken
    std::unordered_set<std::string> usedXmpBases;  // packet file names taken
    const char *extension = config.document.mode == OutputMode::Json    ? ".json"
                            : config.document.mode == OutputMode::Trace ? ".trace"
                                                                        : ".txt";
    // Several workers cannot write one stream at the same time, so each document goes to a
    // temporary file that is copied out in its turn. With a file per document, or one job, the
    // output is written directly.
    const bool spool = config.jobs > 1 && !config.outputFolder;
    uint64_t totalBytes = 0;
    bool sizesKnown = true;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        Task &task = tasks[i];
        task.job.name = config.files[i];
        task.job.path = config.files[i];
        task.spooled = spool;
        std::string base = BaseName(task.job.name);
        if (task.job.name == "-") {
            if (standard.inputClosed) task.setupError = "standard input is closed";
            else task.job.fd = STDIN_FILENO;
            // One input of unknown length makes the total meaningless, so the bar then shows only
            // what has been read. A missing file or a folder does not count as unknown; it adds
            // nothing.
            sizesKnown = false;
        } else {
            struct stat info {};
            if (::stat(task.job.path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                totalBytes += static_cast<uint64_t>(info.st_size);
            else if (::stat(task.job.path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
                sizesKnown = false;
        }
        if (config.outputFolder) {
            // The name is made unique before the extension is added: a/x.xml and b/x.xml give
            // x.xml.txt and x.xml.2.txt.
            std::string path = config.output + (config.output.back() == '/' ? "" : "/") + UniqueName(usedNames, base);
            task.job.xmpBase = path;
            task.outPath = path + extension;
            // This loop ends before any output is opened, so a clash in the last document still
            // leaves nothing written.
            if (inputs.NamesInput(task.outPath))
                UsageError("the output " + EscapeForLine(task.outPath) + " is one of the input files");
        } else {
            // Two inputs with the same name (a/x.xml b/x.xml, or one file given
            // twice) write their packets to files of their own: NAME.2.xmp.N.xml.
            std::string xmpBase = config.output.empty() ? base : config.output;
            // With -o all.txt, the inputs a.xml and b.xml get the bases all.txt.a.xml and
            // all.txt.b.xml; a single input gets just all.txt.
            if (!config.output.empty() && tasks.size() > 1) xmpBase += "." + base;
            task.job.xmpBase = UniqueName(usedXmpBases, xmpBase);
        }
    }
    // Only text that goes straight to a terminal counts; JSON, a trace, a file or a pipe does not.
    config.document.terminal = config.document.mode == OutputMode::Text && config.output.empty() &&
                               ::isatty(STDOUT_FILENO);

    SharedOutput shared;
    if (!config.output.empty() && !config.outputFolder) {
        // Opened before any document is filtered, so that a path that cannot be written ends the
        // run before the long work.
        if (!OpenAtomicOutput(config.output, shared.file, error)) {
            std::fprintf(stderr, "xmlsift: cannot write %s: %s\n", EscapeForLine(config.output).c_str(), error.c_str());
            return 1;
        }
        shared.fd = shared.file.fd;
        shared.owned = true;
    }
    // The result is not looked at, as the folder often exists already. One that could not be made
    // shows up when a document's file in it cannot be opened.
    if (config.outputFolder) ::mkdir(config.output.c_str(), 0755);

    // Only report() adds to these, and it runs on the main thread alone, so they need no lock.
    struct {
        std::size_t files = 0;
        uint64_t bytes = 0, characters = 0;
    } totals;  // --stats over the files filtered
    const auto started = std::chrono::steady_clock::now();
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<std::size_t> filesDone{0};
    // The bar needs a terminal on stderr, and the documents' text must not be going to a terminal
    // too, where the two would mix.
    bool showProgress = config.progress && ::isatty(STDERR_FILENO) &&
                        (!config.output.empty() || !::isatty(STDOUT_FILENO));
    int status = 0;
    {
        // Declared first in the block and so destroyed last: the bar is gone before the messages
        // about the shared file that follow the block.
        Progress progress(showProgress, tasks.size(), sizesKnown ? totalBytes : 0, bytesDone, filesDone);
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t next = 0;      // the next document a worker takes (under mutex)
        std::size_t reported = 0;  // documents written out so far (under mutex)
        // The documents in flight, and with spooling those waiting to be
        // copied out, each hold descriptors: as many at once as the open-file
        // limit allows.
        const DocumentBudget budget = BudgetDocuments(config.jobs, spool);
        // Without spools the window is the number of documents, so the wait in worker never holds
        // anyone back.
        const std::size_t window = spool ? budget.window : tasks.size();
        OutputSink stdoutSink(shared.fd);

        // Filters one document into the given sink and turns every way of failing into
        // task.result, so that callers need to look only there.
        auto runTask = [&](Task &task, OutputSink &sink) {
            try {
                if (task.setupError.empty())
                    task.result = FilterDocument(library, config.document, task.job, sink, &bytesDone);
                else task.result = DocumentResult{false, task.setupError, 0, 0, 0, {}};
                // Even a document that could not be begun has its JSON line.
                if (!task.setupError.empty() && config.document.mode == OutputMode::Json)
                    WriteJsonFailure(sink, task.job.name, task.setupError);
            } catch (...) {
                task.result = DocumentResult{false, "out of memory", 0, 0, 0, {}};
            }
            // The last bytes may still be in the buffer, so the sink is asked about failure only
            // after the flush.
            sink.Flush();
            if (sink.Failed()) {
                task.outputFailed = true;
                // An error from the filter says more about the document and is kept; only success
                // or "out of memory" gives way to the write error.
                if (task.result.ok || task.result.error == "out of memory") {
                    task.result.ok = false;
                    task.result.error = std::string("cannot write the output: ") + std::strerror(sink.ErrorNumber());
                }
            }
        };
        // The document's own output is opened here, not before: a spooled one
        // stays open until report() has copied it out, a file in the output
        // folder is given its name as soon as it is complete.
        auto processOne = [&](Task &task) {
            if (task.spooled) {
                task.outFd = AnonymousTemporaryFile();
                // An earlier reason, such as a closed standard input, is not overwritten.
                if (task.outFd < 0 && task.setupError.empty())
                    task.setupError = std::string("cannot make a temporary file in ") + TemporaryFolder() + ": " +
                                      std::strerror(errno);
            } else if (!task.outPath.empty()) {
                std::string why;
                if (OpenAtomicOutput(task.outPath, task.out, why)) task.outFd = task.out.fd;
                else if (task.setupError.empty()) task.setupError = "cannot write " + task.outPath + ": " + why;
            } else {
                task.outFd = shared.fd;
            }
            try {
                if (task.spooled && task.outFd < 0) {
                    // No spool: nothing to write into; report() says so in order.
                    task.result = DocumentResult{false, task.setupError, 0, 0, 0, {}};
                    // Tells report() that there is no spool to copy, so in JSON mode it writes the
                    // failure line itself.
                    task.outputFailed = true;
                } else if (task.outFd >= 0 && task.outFd != shared.fd) {
                    // The sink's life ends with this branch, before the file under it is committed
                    // or abandoned below.
                    auto sink = std::make_unique<OutputSink>(task.outFd);
                    runTask(task, *sink);
                } else {
                    runTask(task, stdoutSink);
                }
            } catch (...) {
                // Creating the sink can itself run out of memory. An exception that left a worker
                // thread would end the whole program, so it becomes this document's failure.
                task.result = DocumentResult{false, "out of memory", 0, 0, 0, {}};
                task.outputFailed = true;
            }
            if (!task.outPath.empty() && task.out.fd >= 0) {
                // A JSON line reports its own failure; other output of a
                // failed document is not left as if it were whole.
                bool keep = !task.outputFailed && (task.result.ok || config.document.mode == OutputMode::Json);
                std::string why;
                if (!keep) {
                    AbandonAtomicOutput(task.out);
                } else if (!CommitAtomicOutput(task.out, why) && task.result.ok) {
                    task.result.ok = false;
                    task.result.error = "cannot write " + task.outPath + ": " + why;
                }
                // The descriptor belonged to task.out, which is finished with, so report() must
                // not close that number.
                task.outFd = -1;
            }
            // Counts failed documents too, so the bar reaches the full number of files.
            filesDone.fetch_add(1);
        };
        // Each worker takes the next index under the lock and filters without it, so documents
        // start in input order but may finish in another.
        auto worker = [&]() {
            for (;;) {
                std::size_t index;
                {
                    // With spooling, a worker keeps at most `window` documents
                    // ahead of the one being written out, each holding a file.
                    std::unique_lock<std::mutex> lock(mutex);
                    // With a window of 4 and 2 documents reported, indexes up to 5 may be taken.
                    // The first condition lets waiting workers leave once no documents remain.
                    finished.wait(lock, [&] { return next >= tasks.size() || next < reported + window; });
                    if (next >= tasks.size()) return;
                    index = next++;
                }
                processOne(tasks[index]);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Setting this under the mutex also makes the worker's other changes to the
                    // task visible to the main thread that waits for it.
                    tasks[index].done = true;
                }
                // Workers and the main thread wait on the same condition variable, so waking just
                // one could wake the wrong one.
                finished.notify_all();
            }
        };
        // Finishes one document on the main thread: copies its spool out, closes it, then prints
        // its messages and figures. Calling it in input order is what keeps the output in that
        // order.
        auto report = [&](Task &task) {
            if (task.spooled) {
                if (task.outputFailed) {
                    // Nothing of a spool that could not be written whole is
                    // copied out: a JSON line says what happened instead.
                    if (config.document.mode == OutputMode::Json) {
                        WriteJsonFailure(stdoutSink, task.job.name, task.result.error);
                        // CopyAll writes to the same descriptor past this sink, so a line left in
                        // the buffer would come out after later documents.
                        stdoutSink.Flush();
                    }
                } else if (task.outFd >= 0) {
                    ::lseek(task.outFd, 0, SEEK_SET);
                    // Writing left the spool's offset at its end, hence the rewind before the
                    // copy.
                    if (!CopyAll(task.outFd, shared.fd)) {
                        shared.failed = true;
                        if (task.result.ok) {
                            task.result.ok = false;
                            task.result.error = std::string("cannot write the output: ") + std::strerror(errno);
                        }
                    }
                }
            }
            // Only a spool's descriptor is left to close here. The shared one is still needed by
            // the documents that follow.
            if (task.outFd >= 0 && task.outFd != shared.fd) ::close(task.outFd);
            task.outFd = -1;
            if (task.outputFailed) shared.failed = true;
            const std::string shown = Shown(task.job.name);
            // In JSON the warnings are already in the document's line. An error is printed in
            // every mode.
            if (config.document.mode != OutputMode::Json)
                for (const std::string &warning : task.result.warnings)
                    std::fprintf(stderr, "xmlsift: %s: warning: %s\n", shown.c_str(), EscapeForLine(warning).c_str());
            if (!task.result.ok) {
                std::fprintf(stderr, "xmlsift: %s: %s\n", shown.c_str(), EscapeForLine(task.result.error).c_str());
                status = 1;
            }
            if (config.stats && task.setupError.empty()) {
                ++totals.files;
                totals.bytes += task.result.bytes;
                totals.characters += task.result.characters;
                double seconds = task.result.seconds;
                std::fprintf(stderr, "xmlsift: %s: %llu bytes, %llu characters, %.3f s, %s/s\n", shown.c_str(),
                             static_cast<unsigned long long>(task.result.bytes),
                             static_cast<unsigned long long>(task.result.characters), seconds,
                             HumanBytes(seconds > 0 ? static_cast<double>(task.result.bytes) / seconds : 0).c_str());
            }
        };

        // The workers that could be made; with none, the documents are
        // filtered here, one at a time.
        std::vector<std::thread> threads;
        // No more threads than jobs, documents, descriptors or window places, since the rest would
        // only wait. StartWorkers may return fewer than asked for.
        if (config.jobs > 1)
            threads = StartWorkers(std::min<std::size_t>({config.jobs, tasks.size(), budget.threads, window}), worker);
        // No worker waits on the window here, so reported is not advanced. With several jobs asked
        // for, the documents still pass through spools.
        if (threads.empty()) {
            for (Task &task : tasks) {
                processOne(task);
                report(task);
            }
        } else {
            for (Task &task : tasks) {
                // Waits for this very document even when later ones are done. The lock is dropped
                // while reporting, so workers go on during a long copy.
                std::unique_lock<std::mutex> lock(mutex);
                finished.wait(lock, [&] { return task.done; });
                lock.unlock();
                report(task);
                lock.lock();
                // Advanced only after report() has closed the spool, so the place given to a
                // waiting worker comes with a free descriptor.
                ++reported;
                lock.unlock();
                finished.notify_all();
            }
            // The workers use the lambdas and locals of this block by reference, so they have to
            // end before it does.
            for (std::thread &thread : threads) thread.join();
        }
        stdoutSink.Flush();
        if (stdoutSink.Failed()) {
            shared.failed = true;
            status = 1;
        }
        if (config.stats && tasks.size() > 1) {
            // Time on the clock for the whole run. With several jobs it can be less than the sum
            // of the documents' own seconds.
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(stderr, "xmlsift: total: %zu files, %llu bytes, %llu characters, %.3f s, %s/s\n",
                         totals.files, static_cast<unsigned long long>(totals.bytes),
                         static_cast<unsigned long long>(totals.characters), seconds,
                         HumanBytes(seconds > 0 ? static_cast<double>(totals.bytes) / seconds : 0).c_str());
        }
    }
    if (shared.owned) {
        // A document the filter rejected does not set this, so the file is still committed, with
        // exit status 1. Only output lost on the way leads to its being abandoned.
        if (shared.failed) {
            AbandonAtomicOutput(shared.file);
            std::fprintf(stderr, "xmlsift: %s: not written, as not all of the output could be\n",
                         EscapeForLine(config.output).c_str());
            status = 1;
        } else if (!CommitAtomicOutput(shared.file, error)) {
            std::fprintf(stderr, "xmlsift: cannot write %s: %s\n", EscapeForLine(config.output).c_str(), error.c_str());
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    // First of all: no file opened later may become descriptor 0, 1 or 2.
    const StandardDescriptors standard = SecureStandardDescriptors();
    InstallCleanup();
    PrepareAtomicOutputs();
    try {
        // Cleanup and atomic outputs are prepared before this, since Run is where temporary files
        // begin to be made.
        return Run(argc, argv, standard);
    } catch (const std::exception &e) {
        // Catches what Run did not handle itself; its local objects are already destroyed by now,
        // and the temporary files are removed before the message.
        RemoveTemporaries();
        std::fprintf(stderr, "xmlsift: %s\n",
                     dynamic_cast<const std::bad_alloc *>(&e) != nullptr ? "out of memory" : e.what());
        return 1;
    }
}
