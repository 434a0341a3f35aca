/*
 * Turns the command line into a SimOptions. Each option is an entry in a table that pairs its name
 * with a function that checks the text and stores the result. ParseOptions fills the table, lets
 * QCommandLineParser split the words, applies the entries in command-line order and finally checks
 * combinations. The small parsers only report success or failure; the message naming the option is
 * put together in one place. Values are stored as they are accepted, so after a failure the
 * SimOptions may be partly changed. The help text is written by hand, so a new option has to be
 * added there as well as to the table.
 */
#include "sim_options.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QString>

#include <charconv>
#include <functional>
#include <map>

namespace sim {

namespace {

// Empty parts are kept: "1,,3" gives "1", "" and "3", and an empty string gives one empty part.
// The number parsers refuse empty text, so a stray comma in a channel list makes the option fail
// instead of being skipped.
std::vector<std::string> SplitList(const std::string& s)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto comma = s.find(',', start);
        // For the last part comma is npos, and the huge count that results is cut by substr to the
        // end of the string.
        parts.push_back(s.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return parts;
}

// Locale-free: the process runs with the user's locale once Qt is up.
bool ToDouble(const std::string& s, double* out)
{
    if (s.empty())
        return false;
    const char* b = s.data();
    // std::from_chars does not accept a leading plus sign, so it is stepped over here.
    if (*b == '+')
        ++b;
    const auto r = std::from_chars(b, s.data() + s.size(), *out);
    // The whole text must be used up: "1.5V" stops at the V and is refused. By then *out already
    // holds 1.5, so callers must not rely on it after false.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ToLong(const std::string& s, long long lo, long long hi, long long* out)
{
    if (s.empty())
        return false;
    int base = 10;
    const char* b = s.data();
    // std::from_chars does not know the 0x prefix, so it is skipped by hand: "0x66" is read as
    // "66" in base 16, giving 102. A bare "0x" stays decimal, stops at the x and is refused.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        b += 2;
    }
    long long v = 0;
    const auto r = std::from_chars(b, s.data() + s.size(), v, base);
    // A number too large for long long sets r.ec, so overflow is refused before the range is
    // looked at.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Accepts exactly four parts of 0..255 and leaves *out alone unless all of them are good.
bool ParseVersion(const std::string& s, std::array<std::uint8_t, 4>* out)
{
    std::array<std::uint8_t, 4> v{};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const auto dot = s.find('.', start);
        // The first three parts must be followed by a dot and the fourth must not. "1.3.0" fails
        // at i = 2, where the dot is missing, and "1.2.3.4.5" at i = 3, where there is one too
        // many.
        if ((i < 3) == (dot == std::string::npos))
            return false;
        long long n;
        if (!ToLong(s.substr(start, dot - start), 0, 255, &n))
            return false;
        v[i] = std::uint8_t(n);
        // After the fourth part dot is npos and this wraps to 0, which does no harm as the loop
        // ends there.
        start = dot + 1;
    }
    *out = v;
    return true;
}

bool ParseMac(const std::string& s, std::array<std::uint8_t, 6>* out)
{
    // Six pairs of digits and five separators make 17 characters; the fixed positions used below
    // depend on this check.
    if (s.size() != 17)
        return false;
    std::array<std::uint8_t, 6> m{};
    for (int i = 0; i < 6; ++i) {
        // Group i starts at 3 * i with its separator just before it: for i = 1 the separator is at
        // 2 and the digits at 3 and 4. Each separator is checked on its own, so colons and dashes
        // may be mixed.
        if (i > 0 && s[3 * i - 1] != ':' && s[3 * i - 1] != '-')
            return false;
        unsigned v = 0;
        const char* b = s.data() + 3 * i;
        const auto r = std::from_chars(b, b + 2, v, 16);
        // Both characters must be digits: "1g" stops after one and is refused. As v is unsigned, a
        // minus sign is refused too.
        if (r.ec != std::errc() || r.ptr != b + 2)
            return false;
        m[i] = std::uint8_t(v);
    }
    *out = m;
    return true;
}

// "1=0.03,4=-0.02" into a per-channel array (channels 1-based).
template <std::size_t N> bool ParseChannelValues(const std::string& s, std::array<double, N>* out)
{
    // Only the channels named are written, so a repeated option adds to the earlier ones and, for
    // the same channel, replaces the value. Items before a bad one have already been stored when
    // false is returned.
    for (const auto& item : SplitList(s)) {
        const auto eq = item.find('=');
        long long ch;
        double v;
        // The test for '=' must come first, as the two substr calls depend on eq. Channel 1 goes
        // to index 0, and the range 1..N keeps the index inside the array.
        if (eq == std::string::npos || !ToLong(item.substr(0, eq), 1, N, &ch) || !ToDouble(item.substr(eq + 1), &v))
            return false;
        (*out)[ch - 1] = v;
    }
    return true;
}

// "1,3" into flags.
template <std::size_t N> bool ParseChannelSet(const std::string& s, std::array<bool, N>* out)
{
    // Flags are set and never cleared, so "1,3" followed by a second option with "4" leaves
    // channels 1, 3 and 4 set.
    for (const auto& item : SplitList(s)) {
        long long ch;
        if (!ToLong(item, 1, N, &ch))
            return false;
        (*out)[ch - 1] = true;
    }
    return true;
}

// Appends to the list, so repeating an option adds more faults.
bool ParseSpecs(const std::string& s, std::vector<FaultSpec>* out)
{
    for (const auto& item : SplitList(s)) {
        FaultSpec f;
        if (!ParseFaultSpec(item, &f))
            return false;
        out->push_back(f);
    }
    return true;
}

// "SPEC=VALUE" items; with valueOptional a bare SPEC gets -1.
bool ParseSpecValues(const std::string& s, bool valueOptional, long long lo, long long hi,
                     std::vector<std::pair<FaultSpec, int>>* out)
{
    for (const auto& item : SplitList(s)) {
        // Splits "0x66:7=250" into the spec "0x66:7" and the value 250.
        const auto eq = item.rfind('=');
        FaultSpec f;
        // Stays -1 for a bare SPEC, the value that FaultSet::Length takes as one byte short.
        long long v = -1;
        if (eq == std::string::npos) {
            if (!valueOptional || !ParseFaultSpec(item, &f))
                return false;
        } else if (!ParseFaultSpec(item.substr(0, eq), &f) || !ToLong(item.substr(eq + 1), lo, hi, &v)) {
            return false;
        }
        // The narrowing to int loses nothing as long as callers pass a range that fits; those here
        // end at 3600000 and at kMaxPacket.
        out->emplace_back(f, int(v));
    }
    return true;
}

// takesValue tells the Qt parser whether a value follows the name. apply gets that text, or an
// empty string for a plain switch, and returns false to refuse it.
struct Option {
    bool takesValue;
    std::function<bool(const std::string&)> apply;
};

} // namespace

std::string UsageText()
{
    // The port numbers repeat the constants in main.cpp and the defaults are spelled out, so a
    // change to either has to be made here too. --version is listed although main handles it
    // before ParseOptions runs.
    return R"(Usage: trombench-sim [options]
The simulated bench: target PLC on TCP 6613, service PLC on TCP 7714, calibrator on a
pseudo-terminal registered as COMn. Prints one line starting with "READY " when it accepts
connections. SIGTERM or SIGINT ends it; SIGHUP power-cycles the target PLC.

  --address A               loopback address to listen on (127.0.0.0/8 or ::1; default 127.0.0.1)
  --model trom100|cpu2      target model (greeting of 13 or 14 bytes; default trom100)
  --factory-number N        target factory number (default 1234)
  --mac XX:XX:XX:XX:XX:XX   target MAC address (default 00:1A:AB:FF:12:34)
  --firmware-version a.b.c.d   target firmware version (default 1.3.0.12)
  --service-version a.b.c.d    service PLC firmware version (default 2.0.1.5)
  --codesys                 the target reports a running CODESYS user program
  --time-scale F            0 < F <= 1, shortens settling times and reply delays
                            (default $TRIMBENCH_TIME_SCALE, else 1)
  --noise SIGMA             standard deviation of the readings' noise, V or mA (default 0)
  --seed N                  seed of noise and random bytes (default: random)
  --ai-gain-error ch=e,...  gain error of AI ch in both kinds (0.03 = +3 %)
  --ai-voltage-gain-error ch=e,...   the same, voltage ranges only
  --ai-current-gain-error ch=e,...   the same, current ranges only
  --ai-offset-error ch=o,...   offset error of AI ch, in V or mA of its range
  --ao-error n=mA,...       error of AO n (added to what it drives)
  --bench-voltage V         rig voltage source when no calibrator is attached (default 0)
  --bench-current mA        rig current source when no calibrator is attached (default 0)
  --com-kinds k1,k2,k3,k4   kinds of COM1..COM4, 0 = RS232, other = RS485 (default 0,0,1,1)
Target faults (each SPEC is a code, optionally CODE:BYTE for requests with that first payload byte):
  --no-greeting             no greeting after connecting
  --wrong-link-answer       the link check is answered with a wrong byte
  --no-reply SPEC,...       requests are ignored
  --delay SPEC=MS,...       replies are sent MS (scaled) late
  --bad-check SPEC,...      replies carry a wrong check byte
  --wrong-length SPEC[=LEN],...   replies are cut by one byte, or padded or cut to LEN bytes
  --not-recognised SPEC,...  requests are answered with NotRecognised
  --disconnect-after N      the link is dropped when request N+1 arrives
  --silent-after N          requests after the first N of a connection are ignored
  --garbage-after N         replies after the first N of a connection carry a wrong check byte
Service PLC faults: the same switches with the prefix --service- (--service-no-reply 0x66:7 ...)
Target hardware faults:
  --dead-ai ch,...          AI channel reads 0 with its diagnostic set
  --broken-dodi n,...       DIn does not follow DOn
  --failed-com n,...        COMn fails its self-test
  --no-sd                   no SD card
  --stuck-ao n[=mA],...     AO n drives a fixed current (default 0 mA)
Calibrator:
  --serialcomm DIR          serial device map folder (default $SERIALCOMM_DIR or /dev/serialcomm)
  --com N                   register the calibrator as COMN (default 9)
  --no-calibrator           run the PLCs only
  --calibrator-only         run the calibrator only
  --calibrator-off          the calibrator is switched off (never answers)
  --calibrator-silent, --calibrator-wrong-echo, --calibrator-wrong-sum, --calibrator-stop-after K
                            calibrator protocol faults
  --calibrator-line-timing  the calibrator paces its bytes as at 9600 baud
  --adapter-latency MS      the calibrator sits behind a USB serial adapter whose latency timer
                            is MS (1..255): its replies reach the host when the timer expires or a
                            USB packet fills (FTDI's default is 16)
  --adapter-low-latency     the adapter's driver is in low-latency mode, as the calibrator library
                            asks when it opens a port: the timer acts as 1 ms
  --trace                   every packet in and out on standard error
  --version                 the program's name and version
  --help                    this text
)";
}

bool ParseOptions(const std::vector<std::string>& args, SimOptions* o, std::string* error)
{
    std::map<std::string, Option> table;
    auto flag = [&](const char* name, bool* target) {
        // The assignment yields true, which doubles as the success result, so a plain switch
        // cannot fail. The name is copied into the map's key, so callers may pass a temporary's
        // c_str().
        table[name] = {false, [target](const std::string&) { return *target = true; }};
    };
    auto value = [&](const char* name, std::function<bool(const std::string&)> f) {
        table[name] = {true, std::move(f)};
    };

    value("--address", [o](const std::string& v) {
        // QHostAddress reads only numeric addresses, so a host name such as localhost gives a null
        // address and is refused.
        const QHostAddress a(QString::fromStdString(v));
        if (a.isNull() || !a.isLoopback())
            return false;
        o->address = v;
        return true;
    });
    value("--model", [o](const std::string& v) {
        if (v != "trom100" && v != "cpu2")
            return false;
        o->identity.cpu2 = v == "cpu2";
        return true;
    });
    value("--factory-number", [o](const std::string& v) {
        long long n;
        if (!ToLong(v, 0, 0xFFFFFFFFLL, &n))
            return false;
        o->identity.factoryNumber = std::uint32_t(n);
        return true;
    });
    value("--mac", [o](const std::string& v) { return ParseMac(v, &o->identity.mac); });
    value("--firmware-version", [o](const std::string& v) { return ParseVersion(v, &o->identity.firmware); });
    value("--service-version", [o](const std::string& v) { return ParseVersion(v, &o->serviceVersion); });
    flag("--codesys", &o->identity.codesysRunning);
    value("--time-scale", [o](const std::string& v) {
        double f;
        // Written as a negated range so that NaN, which std::from_chars accepts and which fails
        // every comparison, is refused as well.
        if (!ToDouble(v, &f) || !(f > 0.0 && f <= 1.0))
            return false;
        // The scale is held twice, once for the servers' reply delays and once for the rig's
        // settling times; the two must stay equal.
        o->timeScale = o->rig.timeScale = f;
        return true;
    });
    value("--noise", [o](const std::string& v) {
        double s;
        // The negated comparison refuses NaN along with negative values.
        if (!ToDouble(v, &s) || !(s >= 0.0))
            return false;
        o->rig.noiseSigma = s;
        return true;
    });
    value("--seed", [o](const std::string& v) {
        long long n;
        if (!ToLong(v, 0, 0xFFFFFFFFLL, &n))
            return false;
        o->seed = std::uint32_t(n);
        // A separate flag is needed because every 32-bit value, 0 included, is a valid seed.
        o->seedGiven = true;
        return true;
    });
    value("--ai-gain-error", [o](const std::string& v) {
        // Works on copies that start from the present values, so channels set earlier are kept and
        // neither array changes unless both parse. With --ai-gain-error 1=0.03 and then
        // --ai-voltage-gain-error 1=0.05, AI1 ends with 0.05 for voltage and 0.03 for current; in
        // the other order both are 0.03.
        std::array<double, kAiCount> e = o->rig.voltageGainError;
        std::array<double, kAiCount> i = o->rig.currentGainError;
        if (!ParseChannelValues(v, &e) || !ParseChannelValues(v, &i))
            return false;
        o->rig.voltageGainError = e;
        o->rig.currentGainError = i;
        return true;
    });
    value("--ai-voltage-gain-error",
          [o](const std::string& v) { return ParseChannelValues(v, &o->rig.voltageGainError); });
    value("--ai-current-gain-error",
          [o](const std::string& v) { return ParseChannelValues(v, &o->rig.currentGainError); });
    value("--ai-offset-error", [o](const std::string& v) { return ParseChannelValues(v, &o->rig.offsetError); });
    value("--ao-error", [o](const std::string& v) { return ParseChannelValues(v, &o->rig.aoError); });
    value("--bench-voltage", [o](const std::string& v) { return ToDouble(v, &o->rig.fixedVoltage); });
    value("--bench-current", [o](const std::string& v) { return ToDouble(v, &o->rig.fixedCurrent); });
    value("--com-kinds", [o](const std::string& v) {
        const auto parts = SplitList(v);
        // The list goes by position, so all the ports must be given; there is no form that sets
        // only one.
        if (parts.size() != kComCount)
            return false;
        for (int i = 0; i < kComCount; ++i) {
            long long k;
            if (!ToLong(parts[i], 0, 255, &k))
                return false;
            o->rig.comKinds[i] = std::uint8_t(k);
        }
        return true;
    });

    // Registers the same fault switches twice, so --no-reply fills the target's FaultSet and
    // --service-no-reply the service PLC's.
    for (const auto& [prefix, fs] :
         {std::pair{std::string("--"), &o->targetFaults}, std::pair{std::string("--service-"), &o->serviceFaults}}) {
        // The lambdas below capture this pointer by value, so each keeps to its own FaultSet after
        // the loop has moved on.
        FaultSet* f = fs;
        flag((prefix + "no-greeting").c_str(), &f->noGreeting);
        flag((prefix + "wrong-link-answer").c_str(), &f->wrongLinkAnswer);
        value((prefix + "no-reply").c_str(), [f](const std::string& v) { return ParseSpecs(v, &f->noReply); });
        value((prefix + "bad-check").c_str(), [f](const std::string& v) { return ParseSpecs(v, &f->badCheck); });
        value((prefix + "not-recognised").c_str(),
              [f](const std::string& v) { return ParseSpecs(v, &f->notRecognised); });
        value((prefix + "delay").c_str(), [f](const std::string& v) {
            // Collected in a scratch list first, so no delay is added unless the whole text
            // parses. "0x30=500" delays replies to code 0x30 by 500 ms before scaling, and a code
            // without a time is refused.
            std::vector<std::pair<FaultSpec, int>> items;
            if (!ParseSpecValues(v, false, 0, 3600000, &items))
                return false;
            for (const auto& [match, ms] : items)
                f->delays.push_back({match, ms});
            return true;
        });
        value((prefix + "wrong-length").c_str(), [f](const std::string& v) {
            std::vector<std::pair<FaultSpec, int>> items;
            // LEN may be 1 up to kMaxPacket, while a bare SPEC is let through with -1.
            if (!ParseSpecValues(v, true, 1, long(kMaxPacket), &items))
                return false;
            for (const auto& [match, len] : items)
                f->wrongLength.push_back({match, len});
            return true;
        });
        // The three counters share one parser. 0 is a valid count and takes effect from the first
        // request; -1 means off and cannot be typed, as the range starts at 0.
        for (auto [name, field] :
             {std::pair{"disconnect-after", &f->disconnectAfter}, std::pair{"silent-after", &f->silentAfter},
              std::pair{"garbage-after", &f->garbageAfter}}) {
            int* target = field;
            value((prefix + name).c_str(), [target](const std::string& v) {
                long long n;
                if (!ToLong(v, 0, 1000000000, &n))
                    return false;
                *target = int(n);
                return true;
            });
        }
    }

    value("--dead-ai", [o](const std::string& v) { return ParseChannelSet(v, &o->rig.deadAi); });
    value("--broken-dodi", [o](const std::string& v) { return ParseChannelSet(v, &o->rig.brokenDoDi); });
    value("--failed-com", [o](const std::string& v) { return ParseChannelSet(v, &o->rig.failedCom); });
    flag("--no-sd", &o->rig.noSdCard);
    value("--stuck-ao", [o](const std::string& v) {
        for (const auto& item : SplitList(v)) {
            const auto eq = item.find('=');
            long long n;
            double ma = 0.0;
            // Without '=' eq is npos and substr returns the whole item. "2=4.5" holds AO2 at 4.5
            // mA, while a plain "2" holds it at 0 mA.
            if (!ToLong(item.substr(0, eq), 1, kAoCount, &n))
                return false;
            if (eq != std::string::npos && !ToDouble(item.substr(eq + 1), &ma))
                return false;
            o->rig.aoStuck[n - 1] = true;
            o->rig.aoStuckMa[n - 1] = ma;
        }
        return true;
    });

    value("--serialcomm", [o](const std::string& v) {
        o->serialcommDir = v;
        return !v.empty();
    });
    value("--com", [o](const std::string& v) {
        long long n;
        if (!ToLong(v, 1, 255, &n))
            return false;
        o->comNumber = int(n);
        return true;
    });
    flag("--no-calibrator", &o->noCalibrator);
    flag("--calibrator-only", &o->calibratorOnly);
    flag("--calibrator-off", &o->calibratorOff);
    flag("--calibrator-silent", &o->calibratorSilent);
    flag("--calibrator-wrong-echo", &o->calibratorWrongEcho);
    flag("--calibrator-wrong-sum", &o->calibratorWrongSum);
    value("--calibrator-stop-after", [o](const std::string& v) {
        long long n;
        if (!ToLong(v, 0, 1000000, &n))
            return false;
        o->calibratorStopAfterBytes = int(n);
        return true;
    });
    flag("--calibrator-line-timing", &o->calibratorLineTiming);
    value("--adapter-latency", [o](const std::string& v) {
        long long n;
        // 0 is refused here, so an adapterLatencyMs of 0 can be taken at the end to mean that the
        // option was not given.
        if (!ToLong(v, 1, 255, &n))
            return false;
        o->adapterLatencyMs = int(n);
        return true;
    });
    flag("--adapter-low-latency", &o->adapterLowLatency);
    flag("--trace", &o->trace);
    // Only sets a flag; the rest of the line is still checked, so --help beside a bad option
    // reports the error.
    flag("--help", &o->help);

    // QCommandLineParser reads the words; the table applies the values, in the
    // order they were given (later values add to or override earlier ones).
    QCommandLineParser parser;
    for (const auto& [name, option] : table) {
        // The table's keys carry the two dashes, but Qt wants names without them; they are put
        // back when the entry is looked up.
        const QString bare = QString::fromStdString(name.substr(2));
        parser.addOption(option.takesValue ? QCommandLineOption(bare, QString(), QStringLiteral("value"))
                                           : QCommandLineOption(bare));
    }
    // parse() takes the first word as the program's name and skips it, so one has to be supplied.
    QStringList words{QStringLiteral("trombench-sim")};
    for (const auto& a : args)
        words << QString::fromStdString(a);
    // parse() reports an error by returning false, where process() would print a message and exit
    // by itself.
    if (!parser.parse(words)) {
        // Qt returns unknown names without dashes. A single letter came from a word with one dash,
        // so it is shown as "-x", a longer name as "--name". Other errors use Qt's own text less
        // its final full stop, since main adds a hint after it.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            *error = "unknown option " + std::string(unknown.first().size() == 1 ? "-" : "--") +
                     unknown.first().toStdString();
        else
            *error = parser.errorText().chopped(parser.errorText().endsWith(u'.') ? 1 : 0).toStdString();
        return false;
    }
    // No option takes loose words, so whatever is left over is an error, such as a value after a
    // plain switch.
    if (!parser.positionalArguments().isEmpty()) {
        *error = "unknown option " + parser.positionalArguments().first().toStdString();
        return false;
    }
    // optionNames() lists a name once for each time it was given, and values() returns that
    // option's values in the same order; this counts how many have been used. For --dead-ai 1
    // --noise 0.1 --dead-ai 3, the first --dead-ai takes value 0, which is "1", and the second
    // takes value 1, which is "3".
    std::map<QString, int> taken;
    for (const QString& bare : parser.optionNames()) {
        const std::string name = "--" + bare.toStdString();
        // at() cannot miss, because the parser was given only names from this table.
        const Option& option = table.at(name);
        std::string val;
        if (option.takesValue)
            val = parser.values(bare).at(taken[bare]++).toStdString();
        if (!option.apply(val)) {
            *error = name == "--address" ? "--address " + val + ": not a loopback address"
                                         : "bad value for " + name + ": " + val;
            return false;
        }
    }
    // Combinations are checked after all the values are in, so the order of the options on the
    // command line does not matter.
    if (o->adapterLowLatency && o->adapterLatencyMs == 0) {
        *error = "--adapter-low-latency needs --adapter-latency";
        return false;
    }
    // Together the two would leave neither the PLCs nor the calibrator to run.
    if (o->noCalibrator && o->calibratorOnly) {
        *error = "--no-calibrator and --calibrator-only exclude each other";
        return false;
    }
    return true;
}

} // namespace sim
