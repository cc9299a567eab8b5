// xmlsift: prints the text of XML documents, through the host library.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "atomic_output.h"
#include "input_identity.h"
#include "input_walk.h"
#include "line_escape.h"
#include "options.h"
#include "qorut.h"
#include "output_names.h"
#include "ordered_runner.h"
#include "standard_descriptors.h"
#include "temporary_files.h"
#include "xmlsift_text.h"

using namespace xmlsift_cli;

namespace {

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

// The folders an output file under -o FOLDER needs, each made once.
void MakeParents(const std::string &path, std::unordered_set<std::string> &made) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (made.insert(folder).second) ::mkdir(folder.c_str(), 0755);
    }
}

// base, or base.2, base.3, ... : the first not yet in `used`, which then holds it.
// The search for a base goes on from its last copy (names are never given
// back), so that many inputs of one name cost one look-up each.
struct UsedNames {
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, unsigned> nextCopy;
};
std::string UniqueName(UsedNames &used, const std::string &base) {
    std::string name = base;
    unsigned &copy = used.nextCopy.try_emplace(base, 2).first->second;
    if (used.names.count(name) != 0) {
        do name = base + "." + std::to_string(copy++);
        while (used.names.count(name) != 0);
    }
    used.names.insert(name);
    return name;
}

int FilterCommand(int argc, char **argv, const StandardDescriptors &standard) {
    Config config = ParseArguments(argc, argv);
    if (config.spoolLimitMib != 0) XsTextSetSpoolLimit(config.spoolLimitMib << 20);

    // No output may land on an input: checked before anything is written.
    // Each input is looked at once here (the kind and size are kept for
    // below), and only when something needs it: an output that could be an
    // input (a file, a folder, standard output when it is a file), packet
    // files, the progress bar's sizes. Thousands of small inputs written to
    // a pipe are not looked at one by one before the first is filtered.
    const bool showProgress = config.progress && ::isatty(STDERR_FILENO) &&
                              (!config.output.empty() || !::isatty(STDOUT_FILENO));
    struct stat stdoutInfo {};
    const bool stdoutIsFile = ::fstat(STDOUT_FILENO, &stdoutInfo) == 0 && S_ISREG(stdoutInfo.st_mode);
    const bool lookAtInputs =
        !config.output.empty() || stdoutIsFile || config.document.xmp == XmpMode::Object || showProgress;
    const std::vector<InputFile> files = ExpandInputs(config.files, config.walk);
    InputIdentities inputs;
    std::vector<struct stat> kinds(files.size());
    std::vector<bool> stated(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const InputFile &file = files[i];
        if (file.path == "-") {
            inputs.AddDescriptor(STDIN_FILENO);
        } else if (file.walked) {
            inputs.Add(file.device, file.inode);
        } else if (file.error.empty() && lookAtInputs && ::stat(file.path.c_str(), &kinds[i]) == 0) {
            stated[i] = true;
            inputs.AddStat(kinds[i]);
        }
    }
    config.document.inputs = &inputs;
    if (config.output.empty() && inputs.IsInput(STDOUT_FILENO))
        UsageError("standard output is one of the input files");
    if (!config.output.empty() && !config.outputFolder && inputs.NamesInput(config.output))
        UsageError("the output " + EscapeForLine(config.output) + " is one of the input files");

    std::string error;
    XsTextFilter *filter = nullptr;  // --filter: another build; else the one linked in
    if (!config.filterPath.empty()) {
        char message[512] = "";
        filter = XsTextFilterLoad(config.filterPath.c_str(), message, sizeof message);
        if (filter == nullptr) {
            std::fprintf(stderr, "xmlsift: %s\n", message);
            return 1;
        }
    }
    config.document.filter = filter;
    // Reads of 64 KiB unless asked otherwise; a trace, which shows every
    // read, keeps the filter's own default window.
    config.document.windowKib = config.windowKib != 0                         ? config.windowKib
                                : config.document.mode == OutputMode::Trace ? UT_DEFAULT_INPUT_WINDOW_KIB
                                                                            : XS_TEXT_DEFAULT_WINDOW_KIB;

    // Only names are settled here; each document's output file is opened when
    // the document is filtered and closed once its output is written out, so
    // any number of inputs stays within the open-file limit.
    std::vector<Task> tasks(files.size());
    std::vector<std::string> mirrored;
    if (config.outputFolder) mirrored = MirroredNames(files);
    std::unordered_set<std::string> madeFolders;  // -o FOLDER: folders made for the mirrored names
    UsedNames usedNames;     // -o FOLDER: output names taken
    UsedNames usedXmpBases;  // packet file names taken
    const char *extension = config.document.mode == OutputMode::Json    ? ".json"
                            : config.document.mode == OutputMode::Trace ? ".trace"
                                                                        : ".txt";
    // One document and many jobs: its threads read it, nothing to keep in order.
    if (files.size() == 1 && config.jobs > 1) config.document.threads = config.jobs;
    const bool spool = config.jobs > 1 && !config.outputFolder && files.size() > 1;
    // Packet files go beside a regular output file (or one yet to be made);
    // for a device, a FIFO or standard output, in the current folder.
    struct stat outputInfo {};
    const bool besideOutput = !config.output.empty() && (::stat(config.output.c_str(), &outputInfo) != 0 ||
                                                         S_ISREG(outputInfo.st_mode));
    uint64_t totalBytes = 0;
    bool sizesKnown = true;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        Task &task = tasks[i];
        const InputFile &file = files[i];
        task.job.name = file.path;
        task.job.path = file.path;
        task.setupError = file.error;
        if (file.walked) {
            task.job.unchanged = true;
            task.job.size = file.size;
            task.job.modifiedNs = file.modifiedNs;
        }
        task.spooled = spool;
        std::string base = BaseName(task.job.name);
        if (task.job.name == "-") {
            if (standard.inputClosed) task.setupError = "standard input is closed";
            else task.job.fd = STDIN_FILENO;
            sizesKnown = false;
        } else if (file.walked) {
            totalBytes += file.size;
        } else if (stated[i] && S_ISREG(kinds[i].st_mode)) {
            totalBytes += static_cast<uint64_t>(kinds[i].st_size);
        } else if (stated[i] && !S_ISDIR(kinds[i].st_mode)) {
            sizesKnown = false;
        }
        if (config.outputFolder) {
            std::string path =
                config.output + (config.output.back() == '/' ? "" : "/") + UniqueName(usedNames, mirrored[i]);
            MakeParents(path, madeFolders);
            task.job.xmpBase = path;
            task.outPath = path + extension;
            if (inputs.NamesInput(task.outPath))
                UsageError("the output " + EscapeForLine(task.outPath) + " is one of the input files");
        } else if (config.document.xmp == XmpMode::Object) {
            // Two inputs with the same name (a/x.xml b/x.xml, or one file given
            // twice) write their packets to files of their own: NAME.2.xmp.N.xml.
            std::string xmpBase = besideOutput ? config.output : base;
            if (besideOutput && tasks.size() > 1) xmpBase += "." + base;
            task.job.xmpBase = UniqueName(usedXmpBases, xmpBase);
        }
    }
    config.document.terminal = config.document.mode == OutputMode::Text && config.output.empty() &&
                               ::isatty(STDOUT_FILENO);

    SharedOutput shared;
    if (!config.output.empty() && !config.outputFolder) {
        if (!OpenAtomicOutput(config.output, shared.file, error)) {
            std::fprintf(stderr, "xmlsift: cannot write %s: %s\n", EscapeForLine(config.output).c_str(), error.c_str());
            return 1;
        }
        shared.fd = shared.file.fd;
        shared.owned = true;
    }
    if (config.outputFolder) ::mkdir(config.output.c_str(), 0755);

    int status = FilterInOrder(config, tasks, shared, showProgress, sizesKnown ? totalBytes : 0);

    if (shared.owned) {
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
        return FilterCommand(argc, argv, standard);
    } catch (const std::exception &e) {
        RemoveTemporaries();
        std::fprintf(stderr, "xmlsift: %s\n",
                     dynamic_cast<const std::bad_alloc *>(&e) != nullptr ? "out of memory" : e.what());
        return 1;
    }
}
