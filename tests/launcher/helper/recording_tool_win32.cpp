// Stands in for the Microsoft tools in the Windows tests. Copied under the name of the tool it
// plays (vswhere.exe, cmd.exe, cl.exe, rc.exe, link.exe), it writes what it was started with to
// records\<name>-<pid>.txt beside itself (the raw command line, each argument, the working
// folder and the environment, one item a line) and makes what the next step expects:
//   vswhere.exe  prints installation.txt (beside it) to standard output
//   cmd.exe      prints its environment and then the lines of vcvars-env.txt (beside it) as
//                `set` under /u does: UTF-16LE, CR LF
//   cl.exe       writes the object named by /Fo; fails with exit code 2 for a source whose name
//                is in the variable KT3_FAKE_CL_FAIL; waits KT3_FAKE_CL_SLEEP_MS first
//   rc.exe       writes the resource named by /fo from the script and game.ico of its folder
//   link.exe     reads the UTF-16 response file and writes the /OUT: executable, a copy of
//                itself (exit 104 with "LNK1104" when it cannot)
//   gcc.exe      answers -dumpmachine, -dumpfullversion and --version as MinGW-w64's gcc does,
//                writes the -o object of a compile and the -o executable of a link from a GNU
//                response file
//   windres.exe  writes the -o resource
//   KT3Recompiled.exe  plays the game: exits with the number in KT3_FAKE_GAME_EXIT (0 without it)
// Under any other name it serves the process tests:
//   --print N       N bytes of a pattern to standard output, a line to standard error
//   --exit N        exits with N
//   --sleep MS      sleeps
//   --sleep-tree F  starts "--sleep 60000" of itself, writes that child's id to file F, sleeps
//   --with-env NAME=VALUE... -- PROGRAM ARGS...
//                   runs the program with those variables set (wine sets ProgramFiles(x86),
//                   ComSpec and WINDIR itself, whatever the Unix environment says) and the same
//                   standard handles, and exits with its exit code
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

fs::path selfPath() {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return fs::path(std::wstring(buffer.data(), n));
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void writeOut(const void* data, std::size_t size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, static_cast<DWORD>(size), &written, nullptr);
}

std::vector<std::wstring> environmentLines() {
    std::vector<std::wstring> lines;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';
         entry += wcslen(entry) + 1)
        lines.emplace_back(entry);
    FreeEnvironmentStringsW(block);
    return lines;
}

std::string variable(const wchar_t* name) {
    wchar_t value[4096];
    DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? utf8(std::wstring(value, n)) : std::string();
}

void record(const fs::path& folder, const std::string& tool,
            const std::vector<std::wstring>& args) {
    fs::create_directories(folder / "records");
    std::string text = "cmdline " + utf8(GetCommandLineW()) + "\n";
    for (std::size_t i = 1; i < args.size(); ++i) text += "arg " + utf8(args[i]) + "\n";
    text += "cwd " + utf8(fs::current_path().wstring()) + "\n";
    for (const std::wstring& line : environmentLines()) text += "env " + utf8(line) + "\n";
    writeText(folder / "records" / (tool + "-" + std::to_string(GetCurrentProcessId()) + ".txt"),
              text);
}

// A response-file item: unquoted by the command-line rules.
std::wstring unquote(const std::wstring& item) {
    int argc = 0;
    std::wstring line = L"x " + item;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    std::wstring result = argc > 1 ? argv[1] : L"";
    LocalFree(argv);
    return result;
}

int runLink(const std::vector<std::wstring>& args) {
    if (args.size() != 2 || args[1].empty() || args[1][0] != L'@') return 3;
    const std::string bytes = readText(fs::path(args[1].substr(1)));
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xFE) {
        std::printf("LNK1146: the response file is not UTF-16\n");
        return 4;
    }
    std::wstring text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8));
    fs::path out;
    std::string inputs;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L"\r\n", start);
        std::wstring line =
            text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        start = end == std::wstring::npos ? text.size() : end + 2;
        if (line.rfind(L"/OUT:", 0) == 0) {
            out = unquote(line.substr(5));
        } else if (!line.empty() && line[0] != L'/' && line.find(L".lib ") == std::wstring::npos) {
            const fs::path input = unquote(line);
            if (!fs::is_regular_file(input)) {
                std::printf("LNK1181: cannot open input file '%s'\n",
                            utf8(input.wstring()).c_str());
                return 181;
            }
            inputs += utf8(input.filename().wstring()) + "\n";
        }
    }
    // The game it links is a copy of this program, so that starting it plays the game (as
    // KT3Recompiled.exe does) after a build that linked it again; the objects it was given follow
    // the program's bytes, a line each.
    // Removed first: mingw's copy_file can refuse to overwrite an existing file.
    std::error_code ec;
    fs::remove(out, ec);
    fs::copy_file(selfPath(), out, ec);
    std::ofstream exe(out, std::ios::binary | std::ios::app);
    if (ec || !exe) {
        std::printf("LINK : fatal error LNK1104: cannot open file '%s'\n",
                    utf8(out.wstring()).c_str());
        return 104;
    }
    exe << "\nlinked from\n" << inputs;
    return 0;
}

// GNU response-file items: one a line, a backslash escapes the next character.
std::vector<std::string> gnuItems(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) item += text[++i];
        else if (text[i] == '\n') {
            items.push_back(item);
            item.clear();
        } else item += text[i];
    }
    if (!item.empty()) items.push_back(item);
    return items;
}

int runGcc(const std::vector<std::wstring>& args) {
    if (args.size() == 2 && args[1] == L"-dumpmachine") {
        std::printf("x86_64-w64-mingw32\n");
        return 0;
    }
    if (args.size() >= 2 && args[1] == L"-dumpfullversion") {
        std::printf("12.2.0\n");
        return 0;
    }
    if (args.size() == 2 && args[1] == L"--version") {
        std::printf("gcc.exe (MinGW-W64 x86_64-posix-seh) 12.2.0\nCopyright\n");
        return 0;
    }
    std::vector<std::string> items;
    for (std::size_t i = 1; i < args.size(); ++i) items.push_back(utf8(args[i]));
    if (items.size() == 1 && !items[0].empty() && items[0][0] == '@')
        items = gnuItems(readText(fs::u8path(items[0].substr(1))));
    std::string output, inputs;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == "-o" && i + 1 < items.size()) output = items[++i];
        else if (!items[i].empty() && items[i][0] != '-' &&
                 fs::path(fs::u8path(items[i])).has_extension())
            inputs += items[i] + "\n";
    }
    if (output.empty()) return 10;
    writeText(fs::u8path(output), "GNU output from\n" + inputs);
    return 0;
}

int runTool(const fs::path& folder, const std::string& tool,
            const std::vector<std::wstring>& args) {
    record(folder, tool, args);
    if (tool == "vswhere.exe") {
        const std::string text = readText(folder / "installation.txt");
        writeOut(text.data(), text.size());
        return 0;
    }
    if (tool == "cmd.exe") {
        std::wstring text;
        for (const std::wstring& line : environmentLines()) text += line + L"\r\n";
        text += wide(readText(folder / "vcvars-env.txt"));
        writeOut(text.data(), text.size() * sizeof(wchar_t));
        return 0;
    }
    if (tool == "cl.exe") {
        fs::path object, source;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i].rfind(L"/Fo", 0) == 0) object = args[i].substr(3);
            else if (args[i][0] != L'/') source = args[i];
        }
        if (const std::string ms = variable(L"KT3_FAKE_CL_SLEEP_MS"); !ms.empty())
            Sleep(static_cast<DWORD>(std::atoi(ms.c_str())));
        const std::string name = utf8(source.filename().wstring());
        if (!variable(L"KT3_FAKE_CL_FAIL").empty() && variable(L"KT3_FAKE_CL_FAIL") == name) {
            std::printf("%s(1): error C2143: syntax error\n", name.c_str());
            return 2;
        }
        if (object.empty() || !fs::is_regular_file(source)) return 5;
        writeText(object, "OBJ " + name + "\n");
        return 0;
    }
    if (tool == "rc.exe") {
        fs::path output;
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == L"/fo") output = args[i + 1];
        }
        const std::string script = readText(args.back());
        if (output.empty() || script.find("1 ICON \"game.ico\"") == std::string::npos ||
            !fs::is_regular_file("game.ico"))
            return 6;
        writeText(output, "RES " + std::to_string(fs::file_size("game.ico")) + "\n");
        return 0;
    }
    if (tool == "link.exe") return runLink(args);
    if (tool == "gcc.exe" || tool == "windres.exe") return runGcc(args);
    if (tool == "kt3recompiled.exe") return std::atoi(variable(L"KT3_FAKE_GAME_EXIT").c_str());
    return 7;
}

std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        out.push_back(c);
        backslashes = 0;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

int runWithEnvironment(const std::vector<std::wstring>& args) {
    std::size_t i = 2;
    for (; i < args.size() && args[i] != L"--"; ++i) {
        const std::size_t eq = args[i].find(L'=', 1);
        if (eq != std::wstring::npos)
            SetEnvironmentVariableW(args[i].substr(0, eq).c_str(), args[i].substr(eq + 1).c_str());
    }
    std::wstring line;
    for (++i; i < args.size(); ++i) line += (line.empty() ? L"" : L" ") + quoted(args[i]);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi = {};
    if (line.empty() || !CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &si, &pi)) {
        std::fprintf(stderr, "recording tool: the program did not start (error %lu)\n",
                     GetLastError());
        return 125;
    }
    CloseHandle(pi.hThread);
    // A wait or an exit code that fails is said as such, with a code of its own: a silent 1 would
    // read as the program's own failure.
    DWORD code = 0;
    const bool waited = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0;
    const bool known = waited && GetExitCodeProcess(pi.hProcess, &code);
    const DWORD error = GetLastError();
    CloseHandle(pi.hProcess);
    if (!known) {
        std::fprintf(stderr, "recording tool: the program's %s failed (error %lu)\n",
                     waited ? "exit code" : "wait", error);
        return 120;
    }
    // The shell sees only the low byte: an exception status is named whole.
    if (code >= 0xC0000000u)
        std::fprintf(stderr, "recording tool: the program ended with status 0x%08lX\n", code);
    return static_cast<int>(code);
}

int runTest(const std::vector<std::wstring>& args) {
    if (args.size() >= 4 && args[1] == L"--with-env") return runWithEnvironment(args);
    if (args.size() == 3 && args[1] == L"--print") {
        const int n = std::atoi(utf8(args[2]).c_str());
        std::string text;
        for (int i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
        writeOut(text.data(), text.size());
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), "to standard error\n", 18, &written, nullptr);
        return 0;
    }
    if (args.size() == 3 && args[1] == L"--exit") return std::atoi(utf8(args[2]).c_str());
    if (args.size() == 3 && args[1] == L"--sleep") {
        Sleep(static_cast<DWORD>(std::atoi(utf8(args[2]).c_str())));
        return 0;
    }
    if (args.size() == 3 && args[1] == L"--sleep-tree") {
        std::wstring line = L"\"" + selfPath().wstring() + L"\" --sleep 60000";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi))
            return 8;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        writeText(fs::path(args[2]), std::to_string(pi.dwProcessId));
        Sleep(60000);
        return 0;
    }
    return 9;
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv, argv + argc);
    LocalFree(argv);
    const fs::path self = selfPath();
    const std::string tool = lower(utf8(self.filename().wstring()));
    for (const char* name : {"vswhere.exe", "cmd.exe", "cl.exe", "rc.exe", "link.exe", "gcc.exe",
                             "windres.exe", "kt3recompiled.exe"}) {
        if (tool == name) return runTool(self.parent_path(), tool, args);
    }
    return runTest(args);
}
