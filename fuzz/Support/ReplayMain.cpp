// Main of the fuzz programs in the test build (no libFuzzer): runs the
// target's LLVMFuzzerTestOneInput once over each input, as libFuzzer replays
// files, so a target that no longer builds or an old finding that comes back
// fails the test run. A crash is the sanitizer's report and a failed exit.
//
//   Fuzz_<Name> [-dict=<file>]... [<file> | <folder> | <glob>]...
//
// Inputs, in this order:
// - the target's own seeds, when it defines LLVMFuzzerInitialize: a child
//   process runs it with QOV_FUZZ_MAKE_SEEDS naming a scratch folder (a
//   target that makes seeds writes them there and exits);
// - the empty input and one short input for each first byte (many targets
//   take their mode from it);
// - every file named: a folder's regular files in name order, a glob's
//   matches; a name that matches nothing is skipped (a target may have no
//   kept findings yet);
// - every token of each libFuzzer dictionary, one input each.
#include <glob.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

size_t g_runs = 0;

void Run(const std::vector<uint8_t>& input)
{
    // A copy of exactly the input's size, so a read past its end reaches
    // the sanitizer's red zone (an empty input gets a null pointer, as
    // libFuzzer gives).
    uint8_t* copy = input.empty() ? nullptr : new uint8_t[input.size()];
    if (copy)
        std::memcpy(copy, input.data(), input.size());
    LLVMFuzzerTestOneInput(copy, input.size());
    delete[] copy;
    ++g_runs;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a folder, in name order.
std::vector<std::string> FolderFiles(const std::string& folder)
{
    std::vector<std::string> files;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return files;
    while (const dirent* e = readdir(d))
    {
        const std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back(path);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

bool RunFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes))
    {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    Run(bytes);
    return true;
}

// A file, every file of a folder, or every match of a glob.
bool RunPath(const std::string& pattern)
{
    glob_t g;
    std::memset(&g, 0, sizeof(g));
    std::vector<std::string> paths;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        paths.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    globfree(&g);
    bool ok = true;
    for (const std::string& p : paths)
    {
        if (IsFolder(p))
        {
            for (const std::string& f : FolderFiles(p))
                ok = RunFile(f) && ok;
        }
        else
            ok = RunFile(p) && ok;
    }
    return ok;
}

// One token of a dictionary line: name="value" or "value", with \\, \" and
// \xNN escapes. False for a line that holds no token.
bool ParseToken(const std::string& line, std::vector<uint8_t>& token)
{
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    if (open == std::string::npos || close <= open)
        return false;
    token.clear();
    for (size_t i = open + 1; i < close; ++i)
    {
        if (line[i] != '\\' || i + 1 >= close)
        {
            token.push_back((uint8_t)line[i]);
            continue;
        }
        const char e = line[++i];
        if (e == 'x' && i + 2 < close && std::isxdigit((unsigned char)line[i + 1]) &&
            std::isxdigit((unsigned char)line[i + 2]))
        {
            const char digits[3] = {line[i + 1], line[i + 2], 0};
            token.push_back((uint8_t)std::strtol(digits, nullptr, 16));
            i += 2;
        }
        else
            token.push_back((uint8_t)e);
    }
    return true;
}

bool RunDictionary(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes))
    {
        std::fprintf(stderr, "replay: cannot read the dictionary %s\n", path.c_str());
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    size_t tokens = 0, start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t");
        std::vector<uint8_t> token;
        if (first == std::string::npos || line[first] == '#' || !ParseToken(line, token))
            continue;
        Run(token);
        ++tokens;
    }
    std::fprintf(stderr, "replay: %s (%zu tokens)\n", path.c_str(), tokens);
    return true;
}

// The target's seeds, made by a child process in a scratch folder, run and
// removed. True when the target has no seed maker.
bool RunMadeSeeds(int argc, char** argv)
{
    if (!LLVMFuzzerInitialize)
        return true;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qov-fuzz-seeds-XXXXXX";
    if (!mkdtemp(&folder[0]))
    {
        std::fprintf(stderr, "replay: cannot make a seed folder under %s\n", tmp && *tmp ? tmp : "/tmp");
        return false;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
    {
        std::fprintf(stderr, "replay: cannot start the seed maker\n");
        rmdir(folder.c_str());
        return false;
    }
    if (child == 0)
    {
        setenv("QOV_FUZZ_MAKE_SEEDS", folder.c_str(), 1);
        LLVMFuzzerInitialize(&argc, &argv);
        std::exit(0);
    }
    int status = 0;
    const bool made = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!made)
        std::fprintf(stderr, "replay: the seed maker failed (status %d)\n", status);
    const std::vector<std::string> seeds = FolderFiles(folder);
    bool ok = made;
    for (const std::string& s : seeds)
        ok = RunFile(s) && ok;
    for (const std::string& s : seeds)
        unlink(s.c_str());
    rmdir(folder.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Seeds are made on demand only, never by the replay itself.
    unsetenv("QOV_FUZZ_MAKE_SEEDS");
    bool ok = RunMadeSeeds(argc, argv);
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    Run({});
    // Short inputs of every first byte, their tail a fixed pseudo-random
    // pattern (the same on every run).
    uint32_t state = 0x2545F491u;
    for (int first = 0; first < 256; ++first)
    {
        std::vector<uint8_t> input(32);
        input[0] = (uint8_t)first;
        for (size_t i = 1; i < input.size(); ++i)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            input[i] = (uint8_t)(state >> 24);
        }
        Run(input);
    }

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.compare(0, 6, "-dict=") == 0)
            ok = RunDictionary(arg.substr(6)) && ok;
        else
            ok = RunPath(arg) && ok;
    }
    std::fprintf(stderr, "replay: %zu inputs run\n", g_runs);
    return ok ? 0 : 1;
}
