/*
 * Turns a command line into one rendered picture file. ParseRenderOptions checks the arguments and
 * fills RenderOptions, leaving settings that were not given unset. RunRenderJob then copies a
 * stored display configuration, lays the given options over the copy with ApplyRenderOverrides and
 * maps it to a render request. It checks the input images by their headers and reserves the output
 * before it spends time on drawing. CPictureFileWriter holds a temporary file beside the target
 * between Reserve and Commit, so the target changes only through the final rename, and each
 * failure comes back as text in the result.
 */
#include "render/RenderOptions.h"

#include "codec/ImageEncoder.h"
#include "codec/ImageGuard.h"
#include "engine/Generator.h"
#include "engine/RequestFromConfig.h"
#include "platform/Log.h"
#include "settings/ImageCatalogue.h"
#include "text/Ascii.h"
#include "text/Utf8Util.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Largest side of the output, pixels. Anti-aliased globes are drawn at twice
// this, which is as far as common drivers' frame buffers go.
constexpr int kMaxOutputSide = 16384;

// One pair of limits serves globe size and Moon zoom alike, because the parser does not yet know
// which view the stored configuration will choose.
constexpr int kMinZoomPercent = 10;
constexpr int kMaxZoomPercent = 2000;
// In tenths, so 300 stands for a brightness of 30.0.
constexpr int kMaxSunTenths = 300;
constexpr int kJpegQuality = 95;

// The centring codes of "CenterOn" that a user may ask for by name.
const std::map<std::string, int> kCenterNames = {
    {"timezone", 1000}, {"noon", 1001}, {"midnight", 1002}, {"sunset", 1003}, {"sunrise", 1004},
};

std::string Lower(std::string text) { return ascii::Lower(std::move(text)); }

// A whole decimal integer: optional sign, digits, nothing else.
bool ParseInt(const std::string& text, int& value)
{
    // On failure value is left as it was. "+5" gives 5; a lone "-" is refused, since the first
    // digit would lie past the end.
    if (text.empty())
        return false;
    size_t first = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (first == text.size() || !std::all_of(text.begin() + first, text.end(), ::isdigit))
        return false;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would make a good number
    // look bad.
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    // The explicit bounds matter where long has 64 bits: "3000000000" parses without ERANGE there,
    // yet does not fit the int it is cast to.
    if (errno == ERANGE || *end || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// value is already overwritten when the number parses but lies out of range, so callers may use it
// only after true.
bool ParseIntIn(const std::string& text, int low, int high, int& value)
{
    return ParseInt(text, value) && value >= low && value <= high;
}

bool ParseSize(const std::string& text, int& width, int& height)
{
    // Splits at the first x: "1920x1080" gives "1920" and "1080". In "800x600x2" the second part
    // is "600x2", which ParseInt refuses. A good width is stored even if the height then fails, so
    // both count only after true.
    size_t x = text.find_first_of("xX");
    if (x == std::string::npos)
        return false;
    const std::string w = text.substr(0, x);
    const std::string h = text.substr(x + 1);
    // Signs are not part of a size.
    if (w.empty() || h.empty() || !std::isdigit(static_cast<unsigned char>(w[0]))
        || !std::isdigit(static_cast<unsigned char>(h[0])))
        return false;
    return ParseIntIn(w, 1, kMaxOutputSide, width) && ParseIntIn(h, 1, kMaxOutputSide, height);
}

bool IsCenterCode(int value)
{
    // 1005 is the Moon view's own code, put in by the request mapping; asking
    // for it on a globe would draw a view the configuration cannot store.
    return (value >= -180 && value <= 180) || (value >= 1000 && value <= 1004) || (value >= 1006 && value <= 1009)
           || (value >= 2000 && value <= 3999);
}

bool ParseCenter(const std::string& text, int& value)
{
    // Names are tried first and in any case, so "Noon" and "1001" both give 1001. Other text must
    // be a whole number that IsCenterCode accepts; 181, for one, lies between the longitudes and
    // the codes and is refused.
    auto named = kCenterNames.find(Lower(text));
    if (named != kCenterNames.end()) {
        value = named->second;
        return true;
    }
    return ParseInt(text, value) && IsCenterCode(value);
}

// Degrees and codes share one integer and cannot be confused, as the codes begin at 2000. 91 falls
// in the gap and is refused.
bool ParseLatitude(const std::string& text, int& value)
{
    return ParseInt(text, value) && ((value >= -90 && value <= 90) || (value >= 2000 && value <= 3999));
}

// Unlike the names for the centre, these must be in lower case. view is untouched when the text is
// unknown.
bool ParseView(const std::string& text, RenderView& view)
{
    if (text == "globe")
        view = RenderView::Globe;
    else if (text == "moon")
        view = RenderView::Moon;
    else if (text == "flat")
        view = RenderView::Flat;
    else
        return false;
    return true;
}

// The extension in lower case with its dot, or empty text. A dot before the last slash belongs to
// a folder: "out.d/pic" has no extension, while "out.d/pic.PNG" gives ".png".
std::string Extension(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return Lower(path.substr(dot));
}

// The result is never empty, so a file name can be appended after a slash: "a.png" gives "." and
// "/a.png" gives "/".
std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string StripTrailingSlashes(std::string path)
{
    // Stops at one character, so the root folder "/" stays what it is instead of becoming empty
    // text.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The engine's log lines go to standard error with --verbose and nowhere
// otherwise; a failed frame is told by the generator itself.
void EchoEngineLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string line = FormatLogLine(format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Has the same signature as EchoEngineLine, so RunRenderJob can install either one as the log
// function.
void QuietEngineLine(const char*, ...) {}

// Why `path` cannot serve as an image, or empty text when it can. Only the
// header is read: decoding an 8192 x 4096 picture twice costs seconds.
bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size is compared first because the unsigned subtraction would wrap for a text shorter
    // than the tail. The comparison heeds case: "a.JPG" does not end in ".jpg".
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Goes from the cheapest check to the dearest, so that a missing file, a folder or a lack of read
// permission is told in its own words before the header is looked at.
std::string ImageFileProblem(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    // Opened only to learn whether reading is permitted; the descriptor is closed at once and
    // ReadImageFileHeader gets the path.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    ImageHeaderInfo header;
    if (!ReadImageFileHeader(path, &header)) {
        // A header that fails although its format is one we decode means a broken file, and an
        // unknown format means no image at all. Only a recognised format that we do not decode is
        // reported as unsupported.
        const ImageVerdict verdict = header.format == ImageFormat::Unknown || IsDecodedFormat(header.format)
                                         ? ImageVerdict::NotAnImage
                                         : ImageVerdict::Unsupported;
        return DescribeImageVerdict(verdict, header);
    }
    return std::string();
}

} // namespace

// Reads the arguments from left to right, and the first one that settles the outcome ends the
// loop: "--help" after a bad option is never reached, and a bad option after "--help" is not
// noticed. If an option is repeated, the last value wins.
RenderOptionsResult ParseRenderOptions(const std::vector<std::string>& args)
{
    RenderOptionsResult result;
    RenderOptions& o = result.options;
    bool haveOutput = false;

    // Returns a copy of result, so a parser branch can record the error and leave in one
    // statement. Options read before the error stay in that copy; callers must look at command
    // first.
    auto fail = [&](const std::string& message) {
        result.command = RenderCommand::Error;
        result.error = message;
        return result;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Only long names are split, at the first equals sign: "--images=/a=b" gives the name
        // "--images" and the value "/a=b". "-o=x.png" stays whole and is refused as an unknown
        // option. The optional tells "--config=", an empty value, from "--config", whose value is
        // the next argument.
        if (name.rfind("--", 0) == 0) {
            size_t equals = name.find('=');
            if (equals != std::string::npos) {
                inlineValue = name.substr(equals + 1);
                name = name.substr(0, equals);
            }
        }

        if (name == "--help" || name == "-h") {
            result.command = RenderCommand::Help;
            return result;
        }
        if (name == "--version") {
            result.command = RenderCommand::Version;
            return result;
        }
        if (name == "--verbose" || name == "--no-atmosphere" || name == "--no-stars" || name == "--no-cache") {
            if (inlineValue)
                return fail("option " + name + " takes no value");
            if (name == "--verbose")
                o.verbose = true;
            else if (name == "--no-atmosphere")
                o.atmosphere = false;
            else if (name == "--no-cache")
                o.textureCache = false;
            else
                o.stars = false;
            continue;
        }

        // Must agree with the chain of branches below. A name missing here is refused as unknown
        // before its branch is reached; a name listed here without a branch would swallow its
        // value and do nothing.
        static const char* const kValued[] = {
            "-o",     "--output", "--size",  "--date", "--view", "--config", "--center",      "--latitude",
            "--zoom", "--clouds", "--night", "--day",  "--sun",  "--images", "--clouds-file",
        };
        if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
            if (!name.empty() && name[0] == '-')
                return fail("unknown option '" + name + "' (see --help)");
            return fail("unexpected argument '" + name + "' (see --help)");
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else {
            if (i + 1 >= args.size())
                return fail("option " + name + " needs a value");
            // The next argument is taken whatever it looks like, so that "--center -90" works. The
            // increment keeps the loop from reading the value again as an option.
            value = args[++i];
        }
        auto bad = [&](const std::string& expected) { return fail(name + ": '" + value + "' is not " + expected); };

        int number = 0;
        if (name == "-o" || name == "--output") {
            if (value.empty())
                return fail("option " + name + " needs a file name");
            // Checked while parsing, so an unusable name is refused as bad usage before anything
            // is loaded or drawn.
            if (!IsSupportedOutputPath(value))
                return fail(name + ": '" + value + "' does not end in .png, .bmp or .jpg");
            o.outputPath = value;
            haveOutput = true;
        } else if (name == "--size") {
            if (!ParseSize(value, o.width, o.height))
                return bad("WIDTHxHEIGHT with each side 1.." + std::to_string(kMaxOutputSide));
        } else if (name == "--date") {
            std::tm moment{};
            if (!ParseUtcMoment(value, moment))
                return bad("a real moment in the form YYYY-MM-DDTHH:MM:SSZ");
            // Without this option date stays unset, and RunRenderJob takes the current time when
            // the job runs.
            o.date = moment;
        } else if (name == "--view") {
            RenderView view;
            if (!ParseView(value, view))
                return bad("globe, moon or flat");
            o.view = view;
        } else if (name == "--config") {
            if (value.empty())
                return fail("option --config needs a name");
            o.configName = value;
        } else if (name == "--center") {
            if (!ParseCenter(value, number))
                return bad("a longitude -180..180, a centring code or one of timezone, noon, midnight, sunset, "
                           "sunrise");
            o.centerOn = number;
        } else if (name == "--latitude") {
            if (!ParseLatitude(value, number))
                return bad("a latitude -90..90 or a centring code 2000..3999");
            o.latitude = number;
        } else if (name == "--zoom") {
            if (!ParseIntIn(value, kMinZoomPercent, kMaxZoomPercent, number))
                return bad("a zoom in percent " + std::to_string(kMinZoomPercent) + ".."
                           + std::to_string(kMaxZoomPercent));
            o.zoom = number;
        } else if (name == "--clouds") {
            if (!ParseIntIn(value, 0, 100, number))
                return bad("a cloud strength in percent 0..100");
            o.cloudFactor = number;
        } else if (name == "--night") {
            if (!ParseIntIn(value, -1, 2, number))
                return bad("a night image index -1..2");
            o.nightImage = number;
        } else if (name == "--day") {
            if (!ParseIntIn(value, -2, -1, number))
                return bad("-1 (topographic) or -2 (topographic and bathymetric)");
            o.dayImage = number;
        } else if (name == "--sun") {
            if (!ParseIntIn(value, 0, kMaxSunTenths, number))
                return bad("a Sun brightness in tenths 0.." + std::to_string(kMaxSunTenths));
            o.sunBrightness = number;
        } else if (name == "--images") {
            if (value.empty())
                return fail("option --images needs a folder");
            o.imagesFolder = value;
        } else if (name == "--clouds-file") {
            if (value.empty())
                return fail("option --clouds-file needs a file name");
            o.cloudsFile = value;
        }
    }
    // Checked after the loop because -o may stand anywhere among the arguments.
    if (!haveOutput)
        return fail("no output file: give -o FILE (see --help)");
    result.command = RenderCommand::Render;
    return result;
}

std::string RenderUsage()
{
    // The ranges and defaults are written out here as plain text. A change to the zoom or Sun
    // limits above must be repeated by hand, whereas the parser's own error messages take them
    // from the constants.
    return "usage: lumora-render [options] -o FILE\n"
           "Renders the Earth for one moment into FILE (.png, .bmp or .jpg), as the\n"
           "Lumora wallpaper would show it for a display configuration.\n"
           "\n"
           "  -o, --output FILE       the picture to write (replaced only on success)\n"
           "  --size WxH              picture size in pixels, default 1920x1080\n"
           "  --date YYYY-MM-DDTHH:MM:SSZ\n"
           "                          the moment in UTC, default now\n"
           "  --view globe|moon|flat  default: the view of the display configuration\n"
           "  --config NAME           display configuration from the settings, default \"Default\"\n"
           "  --center CODE|LON       longitude -180..180 in the middle, or a code: timezone (1000),\n"
           "                          noon (1001), midnight (1002), sunset (1003), sunrise (1004),\n"
           "                          1006..1009, 2000..3999\n"
           "  --latitude DEG          latitude facing the viewer, -90..90 (or 2000..3999)\n"
           "  --zoom PERCENT          globe size (Moon view: Moon zoom), 10..2000\n"
           "  --clouds PERCENT        cloud strength 0..100, 0 = no clouds\n"
           "  --night INDEX           night image 0..2, -1 = simple shadows\n"
           "  --day -1|-2             -1 topographic, -2 topographic and bathymetric day images\n"
           "  --sun TENTHS            Sun brightness 0..300\n"
           "  --images DIR            image folder, default: the installed images folder\n"
           "  --clouds-file FILE      cloud image, default: clouds.jpg in the data folder\n"
           "  --no-atmosphere         leave the atmosphere out\n"
           "  --no-stars              leave the stars out\n"
           "  --no-cache              decode every image instead of using the compressed texture\n"
           "                          cache in the data folder (and write none)\n"
           "  --verbose               show the render engine's log on standard error\n"
           "  --help, --version\n"
           "\n"
           "The settings are read, never changed. Exit status: 0 written, 1 failed, 2 bad usage.\n";
}

bool IsSupportedOutputPath(const std::string& path)
{
    const std::string ext = Extension(path);
    // An extension alone is no file name. For "/tmp/.png" the character before the extension is a
    // slash, and ".png" is no longer than its extension; both are refused. The length test comes
    // first, as the index would wrap without it.
    const bool hasName = path.size() > ext.size() && path[path.size() - ext.size() - 1] != '/';
    return hasName && (ext == ".png" || ext == ".bmp" || ext == ".jpg" || ext == ".jpeg");
}

// Accepts exactly one fixed form and fills moment only when the whole text is a real date. The
// shape is tested first, then the ranges, then the day against its month.
bool ParseUtcMoment(const std::string& text, std::tm& moment)
{
    // YYYY-MM-DDTHH:MM:SSZ
    static const char kPattern[] = "dddd-dd-ddTdd:dd:ddZ";
    // sizeof counts the closing zero, hence the minus one: the text must have exactly 20
    // characters, which also keeps every index below in range.
    if (text.size() != sizeof kPattern - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i])
            return false;
    }
    // stoi cannot throw here: the pattern has shown that these positions hold digits, and at most
    // four of them.
    auto field = [&](size_t at, size_t length) { return std::stoi(text.substr(at, length)); };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    // Second 60 is refused, so a leap second cannot be given. Years below 1000 are refused
    // although they fit the four-digit form.
    if (year < 1000 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // For 2024-02 this gives 28 + 1 = 29. 1900 is divisible by 100 but not by 400 and keeps 28;
    // 2000 is divisible by 400 and gets 29.
    const int daysInMonth = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > daysInMonth)
        return false;

    std::tm t{};
    // struct tm counts years from 1900 and months from 0: 2024-03 becomes 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm/gmtime_r fill the weekday and the day of the year.
    std::time_t seconds = timegm(&t);
    std::tm filled{};
    if (!gmtime_r(&seconds, &filled))
        return false;
    moment = filled;
    return true;
}

// Changes the configuration it is given, so the caller passes a copy. Apart from Image, which is
// always reset, a field changes only if its option was given.
void ApplyRenderOverrides(const RenderOptions& options, CDisplayConfig& config)
{
    config.Image = 0;
    if (options.view) {
        // The three views are stored in two flags: flat is 0 and 0, globe 1 and 0, Moon 1 and 1.
        config.Spherical = *options.view == RenderView::Flat ? 0 : 1;
        config.Moon = *options.view == RenderView::Moon ? 1 : 0;
    }
    // Must come after the view option has been applied, as it decides where zoom and Sun
    // brightness go. With "--view moon --zoom 150" the 150 lands in MoonZoom and SphereSize keeps
    // its stored value.
    const bool moonView = config.Spherical == 1 && config.Moon == 1;
    if (options.centerOn)
        config.CenterOn = *options.centerOn;
    if (options.latitude)
        config.SphericalLatitude = *options.latitude;
    if (options.zoom)
        (moonView ? config.MoonZoom : config.SphereSize) = *options.zoom;
    if (options.cloudFactor)
        config.CloudFactor = *options.cloudFactor;
    if (options.nightImage)
        config.NighttimeImage = *options.nightImage;
    if (options.dayImage)
        config.DaytimeImage = *options.dayImage;
    if (options.sunBrightness)
        (moonView ? config.MoonSunBrightness : config.SunBrightness) = *options.sunBrightness;
}

// Any early return between Reserve and Commit thus removes the temporary file and leaves an
// existing target as it was.
CPictureFileWriter::~CPictureFileWriter() { Discard(); }

void CPictureFileWriter::Discard()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    // The empty name is the mark for "nothing reserved", which makes a second Discard harmless and
    // lets Commit refuse to run.
    m_temporary.clear();
}

// Creates the temporary file in the target's own folder. This shows early whether the folder can
// be written to, and keeps both names on one file system, which rename needs. A second call drops
// the earlier reservation first.
bool CPictureFileWriter::Reserve(const std::string& path, std::string& error)
{
    Discard();
    struct stat info {};
    // A failing stat is no error here, since the target usually does not exist yet. A folder must
    // be caught now, because the rename at the end could not replace it.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    const std::string ext = Extension(path);
    // The encoder goes by the temporary file's extension, so it keeps the
    // target's; the leading dot hides it from file managers meanwhile.
    std::string pattern = FolderOf(path) + "/.lumora-render-XXXXXX" + ext;
    // mkstemps writes the chosen name into its argument, so it needs a buffer of our own with a
    // closing zero. The suffix length tells it where the six X end: 4 for ".png", 5 for ".jpeg".
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemps(name.data(), static_cast<int>(ext.size()));
    if (fd < 0) {
        error = "cannot write in " + FolderOf(path) + ": " + std::strerror(errno);
        return false;
    }
    // mkstemps makes the file private; a picture gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    // Both members are set only once the file exists. After a failed Reserve m_temporary is still
    // empty, and Commit reports that nothing is reserved.
    m_target = path;
    m_temporary = name.data();
    return true;
}

// Encodes in memory first, then writes, syncs, closes and renames, in that order. Until the rename
// the target is untouched, and every failure past the first check discards the temporary file.
bool CPictureFileWriter::Commit(const cv::Mat& bgra, std::string& error)
{
    if (m_temporary.empty()) {
        error = "no output file reserved";
        return false;
    }
    std::vector<unsigned char> bytes;
    ImageFileKind kind;
    bool written = false;
    try {
        cv::Mat bgr;
        // The alpha channel is dropped before encoding, so the file holds three channels whatever
        // its format.
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        // kind gets its value from ImageFileKindOf, so EncodeImage must stay on the right of the
        // &&.
        written = ImageFileKindOf(m_target, &kind) && EncodeImage(bgr, kind, &bytes, kJpegQuality);
    } catch (const cv::Exception&) {
        written = false; // no memory for the copy
    }
    if (written) {
        int fd = ::open(m_temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        // The data must be on disk before the name points at it.
        written = fd >= 0 && WriteAllBytes(fd, bytes) && ::fsync(fd) == 0;
        // Closes even after a failed write, so the descriptor does not leak, and counts a close
        // error as a failed write.
        if (fd >= 0 && ::close(fd) != 0)
            written = false;
    }
    if (!written) {
        error = "could not write " + m_target + " (disk full or not writable?)";
        Discard();
        return false;
    }
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        // The message is built before Discard, whose unlink could overwrite errno.
        error = "could not write " + m_target + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    // The temporary name no longer exists after the rename. Clearing it keeps the destructor from
    // unlinking that path and ends the reservation.
    m_temporary.clear();
    return true;
}

// Works from cheap to costly: settings, image headers, output folder, then the drawing itself.
// Problems that do not stop the picture are collected in notes; anything else returns through
// fail.
RenderJobResult RunRenderJob(const RenderOptions& options)
{
    RenderJobResult result;
    // Only ok and error are set, so notes gathered before a failure still reach the caller.
    auto fail = [&](const std::string& message) {
        result.ok = false;
        result.error = message;
        return result;
    };

    CRenderRequest request;
    try {
        // The configuration is read and changed in memory only; the settings
        // are never saved from here.
        CSettings settings;
        const std::u16string wanted = utf8util::Utf16FromUtf8(options.configName);
        // Points into settings, which lives only inside this try block; that is why the
        // configuration is copied before it is changed.
        const CDisplayConfig* found = nullptr;
        for (const auto& config : settings.configurations)
            if (config->MonitorName == wanted) {
                found = config.get();
                break;
            }
        if (!found)
            return fail("no display configuration named '" + options.configName + "' in the settings");
        CDisplayConfig config = *found;
        ApplyRenderOverrides(options, config);

        CImageCatalogue catalogue;
        catalogue.SetDataFolder();
        catalogue.imagesFolder = options.imagesFolder.empty()
                                     ? ImagesFolderBesideProgram()
                                     : utf8util::Utf16FromUtf8(StripTrailingSlashes(options.imagesFolder));
        const std::tm moment = options.date ? *options.date : CurrentUtcTime();
        FillRequestFromConfig(request, config, catalogue, moment);
        // The same cache files as the wallpaper program and the screen saver.
        if (options.textureCache && CreateDataFolder(catalogue.dataFolder))
            request.textureCacheFolder = utf8util::Utf8FromUtf16(catalogue.dataFolder);
    } catch (const utf8util::utf8_conversion_error& e) {
        return fail(std::string("a folder or name is not valid UTF-8: ") + e.what());
    }
    // The named file replaces a cloud path but does not add one. If the request has no cloud path,
    // the option has no effect and the file is not even checked.
    if (!options.cloudsFile.empty() && !request.clouds.empty())
        request.clouds = options.cloudsFile;
    request.atmosphere = options.atmosphere ? 1 : 0;
    request.stars = options.stars ? 1 : 0;

    const struct {
        const char* what;
        const std::string& path;
    } required[] = {
        {"day image", request.day},
        {"night image", request.night},
        {"water mask", request.mask},
        {"Moon image", request.moonTexture},
    };
    for (const auto& image : required) {
        // An empty path means the request does not use this image, so it cannot be missing.
        if (image.path.empty())
            continue;
        const std::string problem = ImageFileProblem(image.path);
        if (!problem.empty())
            return fail(std::string("cannot read the ") + image.what + " " + image.path + ": " + problem
                        + (options.imagesFolder.empty() ? " (build the image set or pass --images DIR)" : ""));
    }
    // Textures are read from .jpg and .png files only; another name would be
    // left out without a word.
    if (!options.cloudsFile.empty() && !request.clouds.empty() && !EndsWith(request.clouds, ".jpg")
        && !EndsWith(request.clouds, ".png"))
        return fail("cannot use the cloud image " + request.clouds + ": its name must end in .jpg or .png");
    if (!request.clouds.empty()) {
        const std::string problem = ImageFileProblem(request.clouds);
        if (!problem.empty()) {
            // The same problem is treated in two ways: a file the user named is an error, whereas
            // the default one is dropped with a note.
            if (!options.cloudsFile.empty())
                return fail("cannot read the cloud image " + request.clouds + ": " + problem);
            // The downloaded cloud image is optional: a fresh installation has
            // none until the first download.
            result.notes.push_back("no cloud image at " + request.clouds + " (" + problem
                                   + "); rendering without clouds");
            request.clouds.clear();
        }
    }

    CPictureFileWriter writer;
    std::string error;
    // Reserved before the drawing, so a folder that cannot be written to costs no rendering time.
    if (!writer.Reserve(options.outputPath, error))
        return fail(error);

    // Not cleared: a frame that succeeds writes every pixel (alpha included),
    // and one that fails is never written out.
    cv::Mat image(options.height, options.width, CV_8UC4);
    FrameResult frame;
    {
        // The log function is shared by the process, so the previous one is put back after the
        // frame. The inner block ends before that, which sends lines logged while the generator is
        // destroyed to the chosen function too.
        const LogFunction previous = CurrentLogFunction();
        SetCurrentLogFunction(options.verbose ? &EchoEngineLine : &QuietEngineLine);
        {
            CGenerator generator;
            // The cast picks the request part of the generator, so the assignment fills in the
            // inputs and leaves the generator's other members as constructed.
            static_cast<CRenderRequest&>(generator) = request;
            frame = GenerateFrame(generator, image);
        }
        SetCurrentLogFunction(previous);
    }
    // Noted before ok is looked at, so the hint is also there when the frame failed.
    if (frame.withoutAntialias)
        result.notes.push_back("drawn without anti-aliasing: OpenGL cannot draw a frame of twice the size");
    if (!frame.ok)
        return fail(frame.failure);
    if (!frame.note.empty()) {
        // The cloud image was there but could not be read (damaged): as for a
        // missing one, a file named on the command line is an error, the
        // data folder's is drawn without.
        if (!options.cloudsFile.empty())
            return fail(frame.note);
        result.notes.push_back(frame.note + "; rendering without clouds");
    }

    if (!writer.Commit(image, error))
        return fail(error);
    result.ok = true;
    return result;
}
