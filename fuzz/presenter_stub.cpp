// Stand-in for tesmar-dialog in the process_presenter fuzz target: reads the module's
// description up to SHOW, then answers with the lines the fuzz target left beside this
// program in "presenter-lines-<pid of the target>" (removing the file), and reads on
// until the module closes the channel. Standard input and output are the module's channel.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    std::string folder(self, static_cast<size_t>(n));
    folder.erase(folder.rfind('/') + 1);
    const std::string linesFile = folder + "presenter-lines-" + std::to_string(::getppid());

    std::string line;
    char c;
    bool shown = false;
    while (!shown && ::read(0, &c, 1) == 1) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        shown = line.rfind("SHOW", 0) == 0;
        line.clear();
    }
    if (shown) {
        if (FILE* f = std::fopen(linesFile.c_str(), "rb")) {
            std::remove(linesFile.c_str());  // read once; nothing is left behind
            char buffer[4096];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
                for (size_t done = 0; done < got;) {
                    const ssize_t w = ::write(1, buffer + done, got - done);
                    if (w <= 0) return 0;
                    done += static_cast<size_t>(w);
                }
            }
            std::fclose(f);
        }
    }
    // Nothing more to say; the module ends the window when it wants.
    ::shutdown(1, SHUT_WR);
    while (::read(0, &c, 1) == 1) {
    }
    return 0;
}
