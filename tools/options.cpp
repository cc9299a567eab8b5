/*
 * Turns the command line into a Config, or ends the program with a usage message and status 2.
 * ParseArguments takes the arguments one by one through getopt_long, checks values as they come,
 * and leaves what depends on several options (modes that exclude each other, the default input,
 * the heading) until all are read. Encodings and element lists are tried on the host library
 * itself with an empty document, so that what is accepted here matches what the library takes.
 * UsageError does not return, and the code after each call relies on that.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef XMLSIFT_VERSION
// The build may define the version; without one, --version prints 'xmlsift 0'.
#define XMLSIFT_VERSION "0"
#endif

namespace xmlsift_cli {
namespace {

constexpr const char *UsageLine = "usage: xmlsift [OPTIONS] FILE...   (xmlsift --help for the options)\n";

// Written as it stands by fputs, so a percent sign would need no doubling. Several facts are
// repeated from the code and must change with it: the suffixes under -r from XmlSuffixes in
// input_walk.cpp, the range of --window from ParseArguments, the option names from LongOptions.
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
    "A document compressed with gzip, bzip2, xz or zstd (known by its first\n"
    "bytes, whatever its name; standard input too) is decompressed as it is read,\n"
    "kept in the temporary folder as a pipe is, within the spool limit. Data cut\n"
    "short or corrupt is an error. A document that is plainly not text (an ELF,\n"
    "PNG, JPEG, GIF, PDF or ZIP signature, or a NUL before its first '<' outside\n"
    "UTF-16) gets the warning 'not XML (it looks like ...)'; its text still comes.\n"
    "\n"
    "Text layout (--layout=readable, the default): text as a reader of the\n"
    "document sees it. Inline markup (<b>, <a>, a run of a word processor) joins\n"
    "the text around it as written; each block (a paragraph, a heading, a list\n"
    "item, a table row) ends a line, and paragraphs are separated by one line\n"
    "end; blanks and line ends inside a paragraph become one blank, except in\n"
    "preformatted text (<pre>, <programlisting>, xml:space=\"preserve\"). Known\n"
    "vocabularies (XHTML, DocBook, Mallard, OpenDocument, WordprocessingML and\n"
    "DrawingML, TEI, JATS, DITA, Atom, RSS) follow their element lists: <br> ends\n"
    "a line, <script>, <style> and field codes give no text. In other documents\n"
    "an element with text of its parent beside it is inline, one with only tags\n"
    "or blanks beside it a block. With several documents to one output, each\n"
    "begins with a line '==> FILE <==' (not with --no-heading).\n"
    "--layout=lines: the layout of earlier versions, byte for byte: each line end\n"
    "and each end tag gives a new line; a tag with a '/' inside it gives one blank\n"
    "between the words around it, none at the start of a line; no heading.\n"
    "A tab stays a tab. The text ends with a line end, unless the document has no\n"
    "text at all (an empty file, <a/>, a declaration alone: no output).\n"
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
    "'xmlsift: FILE: warning: ...' and leave the exit status alone (--strict: 1).\n"
    "\n"
    "Options:\n"
    "  -o, --output PATH   write to PATH; when PATH is a folder (or ends in '/'),\n"
    "                      one file per document in it: NAME.txt, NAME.json or\n"
    "                      NAME.trace, NAME the document's path below the folder\n"
    "                      all inputs share (-r DIR: its path in DIR; files of\n"
    "                      one folder: their names); '..' becomes '__', an\n"
    "                      absolute path loses its '/': nothing lands outside\n"
    "  -r, --recursive     walk each FILE that is a folder, in name order, for\n"
    "                      the files named like XML documents (.xml .xhtml .svg\n"
    "                      .page .docbook .dbk .xsl .xslt .rss .atom .ui .glade\n"
    "                      .xsd .kml .gpx .opf .ncx .rdf .plist .xlf .xliff .resx\n"
    "                      .csproj .wsdl .xul .mml .fo .xspf .xht, in any case);\n"
    "                      without -r a folder is an error\n"
    "  --follow            with -r, walk links to folders too (each folder once)\n"
    "  --include GLOB      with -r, take the files whose names match GLOB instead\n"
    "                      of those suffixes (repeatable: any of them)\n"
    "  --exclude GLOB      with -r, leave the files whose names match GLOB, even\n"
    "                      if included (repeatable); files named are always taken\n"
    "  --strict            a warning makes the exit status 1 (the output is the\n"
    "                      same)\n"
    "  --json              one JSON object per document and line: file, charset,\n"
    "                      encoding {declared, used}, text, properties, warnings,\n"
    "                      status (and error); bytes that are not UTF-8 (in a\n"
    "                      file name) become U+FFFD\n"
    "  --trace             instead of the text, every call the filter makes on the\n"
    "                      program (output routines and input operations), one per\n"
    "                      line; lines with '>' and '<' are the program's calls into\n"
    "                      the filter\n"
    "  --xmp=none          the default: a packet's text stays in the text, nothing more\n"
    "  --xmp=object        write each XMP packet to a file of its own: beside the\n"
    "                      output file (OUT.xmp.N.xml), or in the current folder\n"
    "                      after the document's name (NAME.xmp.N.xml); inputs that\n"
    "                      share a name get NAME.2.xmp.N.xml, NAME.3...\n"
    "  --xmp=properties    print each XMP packet's properties, one per line as\n"
    "                      'property NAME = VALUE' (in JSON: \"properties\"); a\n"
    "                      nested one keeps its path (xmpMM:History[2]/stEvt:action)\n"
    "  --layout=readable   the text as a reader sees it (the default)\n"
    "  --layout=lines      one line per end tag and line end, as before\n"
    "  --attributes=NAME,...|all  the values of these attributes in the text,\n"
    "                      where their element stands (readable layout)\n"
    "  --skip=NAME,...     leave out the text of these elements\n"
    "  --only=NAME,...     keep only the text inside these elements; a NAME is\n"
    "                      local (p), prefixed (w:t) or {namespace}local\n"
    "  --no-heading        no '==> FILE <==' line before each document\n"
    "  --exact             the filter's exact rules instead of repair mode\n"
    "  --no-entities       leave references to entities the document declares\n"
    "                      as written (repair mode expands them, safely)\n"
    "  --encoding NAME     read every document as NAME (iconv -l), converted to\n"
    "                      UTF-8; overrides the byte-order mark and the declaration\n"
    "  --window KIB        the filter's input window in KiB (1 to 1048576; 64 by\n"
    "                      default, the filter's own 2 with --trace)\n"
    "  --spool-limit MIB   the most that inputs read as standard input is may keep\n"
    "                      in TMPDIR, all at once (default: 1024, that is 1 GiB)\n"
    "  -j, --jobs N        filter N documents at once; output stays in input order;\n"
    "                      a single document is read by N threads\n"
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
    "Exit status: 0 when every document was filtered (warnings included), 1 when\n"
    "one could not be (missing, unreadable, a folder without -r, compressed data\n"
    "cut short or corrupt, a walked file that changed while read, an XML\n"
    "declaration not closed within 1024 bytes, output not written) or, with\n"
    "--strict, had a warning; 2 for a usage error. A document that ends inside\n"
    "its declaration has no text and gets a warning.\n";


// Whether the host library can read documents as this encoding.
bool EncodingKnown(const std::string &name) {
    // Opens an empty document in memory under this name; there is no text in it to read, and only
    // the status counts. options borrows name's characters, which outlive the call.
    XsTextOptions options;
    XsTextOptionsInit(&options);
    options.encoding = name.c_str();
    XsTextDocument *doc = nullptr;
    XsTextResult result;
    int32_t status = XsTextOpenMemory(&doc, "", 0, &options, &result);
    XsTextClose(doc);
    return status == XS_TEXT_OK;
}

// A list of names as the host library takes it; the reason when it does not.
std::string SelectionProblem(const std::string &attributes, const std::string &skip, const std::string &only) {
    // The lists are checked by setting them on an empty document, so the rules for a NAME (p, w:t,
    // {namespace}local) stay in the library alone.
    XsTextDocument *doc = nullptr;
    XsTextResult result;
    if (XsTextOpenMemory(&doc, "", 0, nullptr, &result) != XS_TEXT_OK) return "";
    int32_t status = XsTextSetSelection(doc, attributes.c_str(), skip.c_str(), only.c_str(), &result);
    XsTextClose(doc);
    return status == XS_TEXT_OK ? "" : result.message;
}

// Takes plain decimal digits between low and high, both included. value is to be used after true
// only: "0" with low 1 sets it to 0 and returns false.
bool ParseNumber(const std::string &text, unsigned long long low, unsigned long long high, unsigned long long &value) {

    // Twelve digits give at most 999999999999, far below 2^64, so strtoull cannot overflow. This
    // also caps --spool-limit under its bound of 1 << 40, which has thirteen digits.
    if (text.empty() || text.size() > 12) return false;
    // strtoull alone would take leading blanks and signs, turning "-1" into a huge number, and
    // stop quietly at the k of "64k".
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

// Long-only options have codes above any character.
enum LongOnly : int {
    // The values count on from 256 (OptJson is 257), so they also stay clear of 1, ':' and '?',
    // which getopt_long returns for a file, a missing value and an error.
    OptTrace = 256, OptJson, OptLayout, OptAttributes, OptSkip, OptOnly, OptNoHeading, OptNoEntities, OptExact,
    OptEncoding, OptStats, OptNoProgress, OptXmp, OptWindow, OptSpoolLimit, OptFilter, OptFollow, OptInclude,
    OptExclude, OptStrict, OptVersion,
};

// An option with a short form carries its letter as the code, so --jobs 4 and -j 4 reach the same
// case. The zero entry at the end stops both getopt_long and the loop in NamedInFull. A new option
// needs its line here, a case in ParseArguments and, without a short form, a code in LongOnly.
constexpr option LongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OptVersion},
    {"trace", no_argument, nullptr, OptTrace},
    {"json", no_argument, nullptr, OptJson},
    {"layout", required_argument, nullptr, OptLayout},
    {"attributes", required_argument, nullptr, OptAttributes},
    {"skip", required_argument, nullptr, OptSkip},
    {"only", required_argument, nullptr, OptOnly},
    {"no-heading", no_argument, nullptr, OptNoHeading},
    {"no-entities", no_argument, nullptr, OptNoEntities},
    {"exact", no_argument, nullptr, OptExact},
    {"encoding", required_argument, nullptr, OptEncoding},
    {"stats", no_argument, nullptr, OptStats},
    {"no-progress", no_argument, nullptr, OptNoProgress},
    {"xmp", required_argument, nullptr, OptXmp},
    {"window", required_argument, nullptr, OptWindow},
    {"spool-limit", required_argument, nullptr, OptSpoolLimit},
    {"jobs", required_argument, nullptr, 'j'},
    {"output", required_argument, nullptr, 'o'},
    {"filter", required_argument, nullptr, OptFilter},
    {"recursive", no_argument, nullptr, 'r'},
    {"follow", no_argument, nullptr, OptFollow},
    {"include", required_argument, nullptr, OptInclude},
    {"exclude", required_argument, nullptr, OptExclude},
    {"strict", no_argument, nullptr, OptStrict},
    {nullptr, 0, nullptr, 0},
};

// '-': files come back in place as code 1, so the order of the arguments is
// the order of their effects; ':': a missing value is told apart.
constexpr const char *ShortOptions = "-:ho:j:r";

// The option as written ("--output" of "--output=x", "-o" of "-ox").
std::string WrittenName(const std::string &arg) {
    if (arg.rfind("--", 0) == 0) return arg.substr(0, arg.find('='));
    return arg.substr(0, 2);
}

// getopt_long takes unique abbreviations and bundled flags; the program never
// did, so an argument must name its option in full.
bool NamedInFull(const std::string &arg) {
    if (arg.rfind("--", 0) != 0) return true;
    // For "--out=x" the name is "out": getopt_long would take it for --output, but no entry equals
    // it.
    std::string name = WrittenName(arg).substr(2);
    for (const option *o = LongOptions; o->name; ++o)
        if (name == o->name) return true;
    return false;
}

}  // namespace

// A Config that is returned has passed the checks below; on a bad argument, --help or --version
// the process exits from here. The loop ends at '--' or after the last argument.
Config ParseArguments(int argc, char **argv) {
    Config config;
    // Remembered because config cannot tell: mode holds the last of --trace and --json, and the
    // heading and selection rules need settings that may still follow.
    bool sawTrace = false, sawJson = false, noHeading = false, sawSelection = false;
    // getopt_long prints nothing itself; the messages are worded below.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The index is taken before the call because optind moves past the option and its value:
        // for "--output x" at position 1 it becomes 3, and argv[1] is what messages must name.
        int at = optind;
        int code = getopt_long(argc, argv, ShortOptions, LongOptions, nullptr);
        if (code == -1) break;
        // A file, "-" included, since a lone dash is no option to getopt.
        if (code == 1) {
            config.files.push_back(optarg);
            continue;
        }
        std::string arg = argv[at], name = WrittenName(arg);
        // Comes before the codes are looked at, so an abbreviation is refused even where
        // getopt_long resolved it, and an unknown long name is reported here.
        if (!NamedInFull(arg)) UsageError("unknown option '" + arg + "'");
        if (code == ':') UsageError("option " + name + " needs a value");
        if (code == '?') {
            // The name is known to be complete here, so a long option with '=' failed because it
            // is a flag: --json=1.
            if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos)
                UsageError("option " + name + " takes no value");
            UsageError("unknown option '" + arg + "'");
        }
        // A flag that leaves the rest of its argument unread (-rj4, -hx).
        if (optind == at) UsageError("option " + name + " takes no value");
        // optarg is null for a flag, and a std::string cannot be made from null.
        std::string value = optarg ? optarg : "";
        unsigned long long number = 0;
        switch (code) {
        case 'h':
            // Help ends the run at once: mistakes in later arguments are not reported, those in
            // earlier ones already were.
            std::fputs(HelpText, stdout);
            std::exit(0);
        case OptVersion:
            std::printf("xmlsift %s\n", XMLSIFT_VERSION);
            std::exit(0);
        case OptTrace:
            sawTrace = true;
            config.document.mode = OutputMode::Trace;
            break;
        case OptJson:
            sawJson = true;
            config.document.mode = OutputMode::Json;
            break;
        case OptLayout:
            if (value == "readable") config.document.layout = XS_TEXT_LAYOUT_READABLE;
            else if (value == "lines") config.document.layout = XS_TEXT_LAYOUT_LINES;
            else UsageError("--layout takes 'readable' or 'lines', not '" + value + "'");
            break;
        case OptAttributes:
        case OptSkip:
        case OptOnly:
            // An empty list would look like an option not given. A list given again replaces the
            // earlier one, where --include adds up.
            if (value.empty()) UsageError(name + " needs a list of names");
            (code == OptAttributes ? config.document.attributes
             : code == OptSkip     ? config.document.skip
                                   : config.document.only) = value;
            sawSelection = true;
            break;
        // Kept aside: the heading also depends on the number of files and on the output.
        case OptNoHeading: noHeading = true; break;
        case OptNoEntities: config.document.entities = false; break;
        case OptExact: config.document.readMode = ReadMode::Exact; break;
        case OptEncoding:
            // Tried here, so a wrong name ends the run before an input is opened.
            if (!EncodingKnown(value))
                UsageError("--encoding: iconv knows no encoding '" + value + "' (iconv -l lists them)");
            config.document.encoding = value;
            break;
        case OptStats: config.stats = true; break;
        case OptNoProgress: config.progress = false; break;
        case OptXmp:
            if (value == "none") config.document.xmp = XmpMode::None;
            else if (value == "object") config.document.xmp = XmpMode::Object;
            else if (value == "properties") config.document.xmp = XmpMode::Properties;
            else UsageError("--xmp takes 'none', 'object' or 'properties', not '" + value + "'");
            break;
        case OptWindow:
            // main.cpp reads 0 as not given, hence the lower bound of 1. The upper one, 1048576
            // KiB, is 1 GiB and fits uint32_t.
            if (!ParseNumber(value, 1, 1048576, number))
                UsageError("--window takes a size in KiB from 1 to 1048576, not '" + value + "'");
            config.windowKib = static_cast<uint32_t>(number);
            break;
        case OptSpoolLimit:
            // Zero is refused for the same reason. The largest number that passes, 999999999999,
            // is about 1.05e18 bytes once main.cpp shifts it by 20.
            if (!ParseNumber(value, 1, 1ull << 40, number))
                UsageError("--spool-limit takes a size in MiB from 1 on, not '" + value + "'");
            config.spoolLimitMib = number;
            break;
        case 'j':
            if (!ParseNumber(value, 1, 1024, number))
                UsageError(name + " takes a number of documents from 1 to 1024, not '" + value + "'");
            config.jobs = static_cast<unsigned>(number);
            break;
        case 'o':
            config.output = value;
            // An empty path means standard output in Config, so "--output=" must not get through;
            // the code below also reads its last character.
            if (config.output.empty()) UsageError(name + " needs a path");
            break;
        case OptFilter: config.filterPath = value; break;
        // ExpandInputs looks at the other walk settings only with -r; without it they are accepted
        // and change nothing there.
        case 'r': config.walk.recursive = true; break;
        case OptFollow: config.walk.follow = true; break;
        case OptInclude:
        case OptExclude:
            // An empty --include would match no file name and, by replacing the suffixes, leave a
            // walked folder without files.
            if (value.empty()) UsageError(name + " needs a pattern");
            (code == OptInclude ? config.walk.includes : config.walk.excludes).push_back(value);
            break;
        case OptStrict: config.strict = true; break;
        }
    }
    // After "--" getopt stops; the rest are files.
    for (int i = optind; i < argc; ++i) config.files.push_back(argv[i]);
    if (std::count(config.files.begin(), config.files.end(), "-") > 1)
        UsageError("standard input ('-') can be given only once");
    if (sawTrace && sawJson) UsageError("--trace and --json cannot be used together");
    if (sawSelection) {
        // Only now is the layout final, and the three lists can be tried together.
        if (config.document.layout == XS_TEXT_LAYOUT_LINES)
            UsageError("--attributes, --skip and --only work in the readable layout, not with --layout=lines");
        std::string problem = SelectionProblem(config.document.attributes, config.document.skip, config.document.only);
        if (!problem.empty()) UsageError(problem);
    }
    // With no file, standard input, as filters do, unless a person would have
    // to type the document.
    if (config.files.empty()) {
        // A pipe or a redirected file becomes the input "-", treated from here on as if it had
        // been given.
        if (::isatty(STDIN_FILENO)) UsageError("no input file");
        config.files.push_back("-");
    }
    if (!config.output.empty()) {
        struct stat info {};
        // A trailing '/' makes PATH a folder even before it exists (main.cpp creates it); without
        // it, "out" is a folder only if stat finds one, and otherwise a file.
        config.outputFolder = config.output.back() == '/' ||
                              (::stat(config.output.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    }
    // Comes last since it needs the final file list, with the "-" added above, and outputFolder.
    // One input, or an output file for each, leaves nothing to tell apart.
    config.document.heading = !noHeading && config.document.mode == OutputMode::Text &&
                              config.document.layout == XS_TEXT_LAYOUT_READABLE && config.files.size() > 1 &&
                              !config.outputFolder;
    return config;
}


// Goes to stderr so that output on stdout stays free of it. Status 2 sets a wrong command line
// apart from the 1 of a document that failed. main.cpp calls it too, for an output that is an
// input.
void UsageError(const std::string &message) {
    std::fprintf(stderr, "xmlsift: %s\n%s", message.c_str(), UsageLine);
    std::exit(2);
}

}  // namespace xmlsift_cli
