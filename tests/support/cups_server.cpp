#include "cups_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace kamo::testing {

using namespace server_tools;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kScheduler = "/usr/sbin/cupsd";
// cupsd runs every filter through this helper.
constexpr const char* kExecHelper = "/usr/lib/cups/daemon/cups-exec";
// Without it the scheduler cannot tell a PDF from anything else.
constexpr const char* kMimeTypes = "/usr/share/cups/mime/mime.types";
constexpr const char* kClientFolders[] = {"/usr/sbin", "/usr/bin"};

// How long the scheduler gets to start listening, and to end when stopped.
constexpr auto kStartDeadline = std::chrono::seconds(30);
constexpr auto kStopDeadline = std::chrono::seconds(10);

// The scheduler's folders, and how the watchdog stops a scheduler left
// running: SIGTERM, then SIGKILL if it has not ended within kStopDeadline,
// when the pid in cupsd.pid is a process whose command line names this
// folder's cupsd.conf.
ServerKind schedulerKind() {
  return {.folderPrefix = "kamo-cups-",
          .watchdogName = "kamo-cups-watchdog",
          .title = "test print server",
          .process = "scheduler",
          .program = "the scheduler",
          .leftover = {.pidFile = "cupsd.pid",
                       .mark = "cupsd.conf",
                       .signal = SIGTERM,
                       .patience = kStopDeadline,
                       .killAfter = true}};
}

// The driver: keeps the document and the options of each job. CUPS runs it
// as `filter job user title copies options [file]`; without a file the
// document comes on standard input. The options file is complete before the
// document appears under its final name, so a job-N.pdf always has its
// job-N.options.
constexpr const char* kFilterScript = R"sh(#!/bin/sh
umask 022
out=@OUT@
job=$1
partial="$out/.job-$job"
{
  printf '%s\n' "$5"
  printf '%s\n' "$4"
  printf '%s\n' "$2"
  printf '%s\n' "$3"
} > "$partial.options" || exit 1
if [ -n "$6" ]; then
  cat -- "$6" > "$partial.pdf" || exit 1
else
  cat > "$partial.pdf" || exit 1
fi
mv -f -- "$partial.options" "$out/job-$job.options" || exit 1
mv -f -- "$partial.pdf" "$out/job-$job.pdf" || exit 1
echo "INFO: kept job $job in $out" >&2
)sh";

// The queue's driver description: four papers, A4 by default, and the
// filter above for PDF documents (the only format the queue takes).
constexpr const char* kDriver = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "KAMOTEST.PPD"
*Manufacturer: "KAMO"
*Product: "(KAMO test PDF printer)"
*ModelName: "KAMO test PDF printer"
*ShortNickName: "KAMO test PDF printer"
*NickName: "KAMO test PDF printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter2: "application/pdf application/vnd.kamo-test-pdf 0 @FILTER@"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageSize Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageSize Legal/US Legal: "<</PageSize[612 1008]/ImagingBBox null>>setpagedevice"
*PageSize A5/A5: "<</PageSize[420 595]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageRegion Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageRegion Legal/US Legal: "<</PageSize[612 1008]/ImagingBBox null>>setpagedevice"
*PageRegion A5/A5: "<</PageSize[420 595]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea Letter/US Letter: "0 0 612 792"
*ImageableArea Legal/US Legal: "0 0 612 1008"
*ImageableArea A5/A5: "0 0 420 595"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension Legal/US Legal: "612 1008"
*PaperDimension A5/A5: "420 595"
)ppd";

bool writeFile(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return false;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A word for sh: single-quoted.
std::string shellQuote(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// What is left out of the environment of CUPS's programs (besides the
// locale): the variables that would send them elsewhere or change their
// messages.
constexpr std::string_view kForeignVariables[] = {"CUPS_", "IPP_PORT=", "PRINTER=", "LPDEST="};

// Waits up to `deadline` for a child to end; true when it has (and is reaped).
bool reap(pid_t pid, Clock::duration deadline, int* status) {
  for (auto end = Clock::now() + deadline;;) {
    pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

fs::path findClient(const std::string& program) {
  for (const char* folder : kClientFolders) {
    fs::path path = fs::path(folder) / program;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

}  // namespace

std::optional<std::string> PrintedJob::option(const std::string& name) const {
  std::istringstream words(options);
  std::string word;
  std::optional<std::string> found;
  // CUPS quotes values with spaces as name='a b' or name="a b"; the options
  // read here are keywords and numbers, so words are split at spaces only.
  while (words >> word) {
    std::size_t equals = word.find('=');
    if (equals != std::string::npos) {
      if (word.compare(0, equals, name) == 0 && equals == name.size()) found = word.substr(equals + 1);
    } else if (word == name) {
      found = "true";
    } else if (word == "no" + name) {
      found = "false";
    }
  }
  return found;
}

CupsServer& CupsServer::instance() {
  static CupsServer server;
  return server;
}

CupsServer::CupsServer() : folder_(schedulerKind()) { setUp(); }

CupsServer::~CupsServer() { shutDown(); }

void CupsServer::setUp() {
  std::string missing;
  for (const char* path : {kScheduler, kExecHelper}) {
    if (::access(path, X_OK) != 0) missing += std::string(missing.empty() ? "" : ", ") + path;
  }
  if (::access(kMimeTypes, R_OK) != 0) missing += std::string(missing.empty() ? "" : ", ") + kMimeTypes;
  if (!missing.empty()) {
    error_ = "the CUPS scheduler is not installed (missing: " + missing +
             "): install the Debian packages cups-daemon and cups-client";
    return;
  }
  for (const char* program : {"lpadmin", "lpstat"}) {
    if (findClient(program).empty()) {
      error_ = std::string("the CUPS client program ") + program +
               " is not installed: install the Debian package cups-client";
      return;
    }
  }

  // A scheduler running as root runs its drivers as another user (it
  // refuses "User root"), who could not write into this folder. So as root
  // the whole scheduler runs as nobody; as any other user, as that user.
  if (!folder_.chooseUser({"nobody"}, "the CUPS scheduler", error_) || !folder_.create(error_)) {
    return;
  }
  // The driver's path goes into the PPD file unquoted, and the socket's path
  // must fit a sockaddr_un.
  if (folder().string().find_first_of(" \t\n\"'") != std::string::npos ||
      socket().string().size() >= sizeof(sockaddr_un{}.sun_path)) {
    error_ = "the test print server's folder " + folder().string() +
             " has blanks or quotes in its path, or a path too long for a socket: set TMPDIR to "
             "a short plain path such as /tmp";
    return;
  }
  if (!writeFiles() || !startScheduler() || !waitUntilListening()) return;

  std::string output;
  int status = runClient("lpadmin",
                         {"-p", kQueue, "-E", "-v", "file:///dev/null", "-P",
                          (folder() / "driver.ppd").string(), "-D", "KAMO test PDF printer", "-o",
                          "printer-error-policy=abort-job", "-o", "printer-is-shared=false"},
                         &output);
  if (status == 0) status = runClient("lpadmin", {"-d", kQueue}, &output);
  if (status != 0) {
    error_ = "cannot add the test queue (lpadmin exited with " + std::to_string(status) + "): " + tail(output) +
             "\nscheduler log: " + tail(readFile(logFile()));
    return;
  }

  // From here on, libcups in this process talks to this server only.
  ::setenv("CUPS_SERVER", socket().c_str(), 1);
  ::setenv("CUPS_SERVERROOT", (folder() / "server").c_str(), 1);
  // Nor may the user's choice of printer send the test's jobs elsewhere: the
  // queue is named the default in the environment, which libcups takes over
  // the personal default of ~/.cups/lpoptions (lpoptions -d), a printer this
  // scheduler does not have.
  ::unsetenv("PRINTER");
  ::setenv("LPDEST", kQueue, 1);
}

bool CupsServer::writeFiles() {
  const fs::path f = folder();
  std::error_code ec;
  for (const char* sub : {"server", "log", "spool", "spool/tmp", "cache", "state", "out"}) {
    fs::create_directory(f / sub, ec);
    if (ec) {
      error_ = "cannot create " + (f / sub).string() + ": " + ec.message();
      return false;
    }
  }
  // Only the scheduler's user and root get into the folder, and so to the
  // socket. (The scheduler opens up its ServerRoot, a folder inside.)
  if (::chmod(f.c_str(), 0700) != 0) {
    error_ = "cannot make " + f.string() + " private: " + std::strerror(errno);
    return false;
  }

  std::ostringstream files;
  files << "# The test print server's files: all in its own folder.\n"
        << "ServerRoot " << (f / "server").string() << "\n"
        << "RequestRoot " << (f / "spool").string() << "\n"
        << "TempDir " << (f / "spool" / "tmp").string() << "\n"
        << "CacheDir " << (f / "cache").string() << "\n"
        << "StateDir " << (f / "state").string() << "\n"
        << "AccessLog " << (f / "log" / "access_log").string() << "\n"
        << "ErrorLog " << logFile().string() << "\n"
        << "PageLog " << (f / "log" / "page_log").string() << "\n"
        << "Printcap " << (f / "printcap").string() << "\n";

  std::ostringstream conf;
  conf << "# The test print server: a Unix socket in its own folder, nothing on the\n"
       << "# network, no browsing or sharing, no authentication.\n"
       << "LogLevel info\n"
       << "MaxLogSize 0\n"
       << "Listen " << socket().string() << "\n"
       << "Browsing No\n"
       << "BrowseLocalProtocols none\n"
       << "DefaultShared No\n"
       << "WebInterface No\n"
       << "PreserveJobHistory Yes\n"
       << "PreserveJobFiles No\n"
       << "<Location />\n"
       << "  Order allow,deny\n"
       << "  Allow all\n"
       << "</Location>\n"
       << "<Policy default>\n"
       << "  JobPrivateAccess all\n"
       << "  JobPrivateValues none\n"
       << "  SubscriptionPrivateAccess all\n"
       << "  SubscriptionPrivateValues none\n"
       << "  <Limit All>\n"
       << "    Order deny,allow\n"
       << "  </Limit>\n"
       << "</Policy>\n";

  const fs::path filter = f / "driver-filter";
  if (!writeFile(f / "cups-files.conf", files.str()) || !writeFile(f / "cupsd.conf", conf.str()) ||
      !writeFile(filter, replaced(kFilterScript, "@OUT@", shellQuote(outputFolder().string())),
                 0755) ||
      !writeFile(f / "driver.ppd", replaced(kDriver, "@FILTER@", filter.string()))) {
    error_ = "cannot write the test print server's files in " + f.string();
    return false;
  }

  return folder_.giveToUser(f, error_);
}

bool CupsServer::startScheduler() {
  const pid_t pid = folder_.start({kScheduler, "-f", "-c", (folder() / "cupsd.conf").string(), "-s",
                                   (folder() / "cups-files.conf").string()},
                                  programEnvironment(kForeignVariables), folder() / "cupsd.out",
                                  "cannot start the CUPS scheduler", error_);
  if (pid == 0) return false;
  scheduler_ = pid;
  // For the watchdog and the sweep of a later run.
  writeFile(folder() / "cupsd.pid", std::to_string(pid) + "\n");
  return true;
}

bool CupsServer::waitUntilListening() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket().c_str(), sizeof(address.sun_path) - 1);
  for (auto end = Clock::now() + kStartDeadline;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      bool connected =
          ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (connected) return true;
    }
    int status = 0;
    if (::waitpid(scheduler_, &status, WNOHANG) == scheduler_) {
      scheduler_ = 0;
      error_ = "the CUPS scheduler " + describeStatus(status) + " at start " + folder_.where(kScheduler) +
               tail(readFile(folder() / "cupsd.out")) +
               "\nscheduler log: " + tail(readFile(logFile()));
      return false;
    }
    if (Clock::now() >= end) {
      error_ = "the CUPS scheduler did not listen on " + socket().string() + " within " +
               std::to_string(kStartDeadline.count()) +
               " s: " + tail(readFile(folder() / "cupsd.out")) +
               "\nscheduler log: " + tail(readFile(logFile()));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CupsServer::shutDown() {
  // A child forked by a test (without exec) shares this object: only the
  // process that started the scheduler stops it.
  if (!folder_.inOwner() || folder().empty()) return;
  if (scheduler_ > 0) {
    int status = 0;
    ::kill(scheduler_, SIGTERM);
    if (!reap(scheduler_, kStopDeadline, &status)) {
      ::kill(scheduler_, SIGKILL);
      reap(scheduler_, kStopDeadline, &status);
    }
    scheduler_ = 0;
  }
  folder_.remove();
}

int CupsServer::runClient(const std::string& program, const std::vector<std::string>& args,
                          std::string* output) {
  std::string text;
  int result = -1;
  fs::path path = findClient(program);
  if (path.empty()) {
    text = program + " is not installed (Debian package cups-client)";
  } else {
    std::vector<std::string> argv{path.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = programEnvironment(
        kForeignVariables,
        {"CUPS_SERVER=" + socket().string(), "CUPS_SERVERROOT=" + (folder() / "server").string()});
    std::vector<char*> argvp = pointers(argv);
    std::vector<char*> envp = pointers(env);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      text = std::string("pipe: ") + std::strerror(errno);
    } else {
      pid_t pid = ::fork();
      if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close_range(3, ~0U, 0);
        ::execve(argvp[0], argvp.data(), envp.data());
        writeError("cannot run the program\n");
        ::_exit(127);
      }
      ::close(fds[1]);
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fds[0]);
      if (pid < 0) {
        text = std::string("fork: ") + std::strerror(errno);
      } else {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
  }
  if (output != nullptr) *output = text;
  return result;
}

bool CupsServer::setDefaultPaper(const std::string& paper) {
  if (!available()) {
    ADD_FAILURE() << "CUPS test server: " << error_;
    return false;
  }
  std::string output;
  int status = runClient("lpadmin", {"-p", kQueue, "-o", "PageSize=" + paper}, &output);
  if (status != 0) {
    ADD_FAILURE() << "CUPS test server: lpadmin -o PageSize=" << paper << " exited with "
                  << status << ": " << output;
    return false;
  }
  return true;
}

std::vector<PrintedJob> CupsServer::printedJobs() const {
  std::vector<PrintedJob> jobs;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(outputFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    // job-N.pdf; the driver's unfinished files start with a dot.
    if (name.size() <= 8 || name.rfind("job-", 0) != 0 || !name.ends_with(".pdf")) continue;
    const std::string number = name.substr(4, name.size() - 8);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const int id = std::atoi(number.c_str());
    PrintedJob job;
    job.id = id;
    job.document = entry.path();
    std::istringstream lines(readFile(outputFolder() / ("job-" + std::to_string(id) + ".options")));
    std::string copies;
    std::getline(lines, job.options);
    std::getline(lines, copies);
    std::getline(lines, job.user);
    job.title.assign(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>());
    if (!job.title.empty() && job.title.back() == '\n') job.title.pop_back();
    job.copies = std::atoi(copies.c_str());
    jobs.push_back(std::move(job));
  }
  std::sort(jobs.begin(), jobs.end(), [](const PrintedJob& a, const PrintedJob& b) { return a.id < b.id; });
  return jobs;
}

std::vector<int> CupsServer::finishedJobs() {
  // "kamo-test-pdf-3  root  9216  Sun Dec 13 07:45:41 2026": completed,
  // canceled and aborted jobs alike.
  std::string output;
  std::vector<int> ids;
  if (runClient("lpstat", {"-W", "completed", "-o", kQueue}, &output) != 0) return ids;
  const std::string prefix = std::string(kQueue) + "-";
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) == 0) ids.push_back(std::atoi(line.c_str() + prefix.size()));
  }
  return ids;
}

std::vector<PrintedJob> CupsServer::waitForJobs(std::size_t count, std::chrono::milliseconds timeout) {
  if (!available()) {
    ADD_FAILURE() << "CUPS test server: " << error_;
    return {};
  }
  // The driver renames each job's document into the output folder as its
  // last step, and the scheduler logs each job's end: wake on those rather
  // than looking again and again.
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0 && (::inotify_add_watch(watch, outputFolder().c_str(), IN_MOVED_TO) < 0 ||
                     ::inotify_add_watch(watch, logFile().c_str(), IN_MODIFY) < 0)) {
    ::close(watch);
    watch = -1;
  }
  const auto end = Clock::now() + timeout;
  std::error_code ec;
  std::uintmax_t logSize = 0;
  std::vector<PrintedJob> fresh;
  for (;;) {
    fresh.clear();
    for (auto& job : printedJobs()) {
      if (!accounted_.contains(job.id)) fresh.push_back(std::move(job));
    }
    if (fresh.size() >= count) break;

    // A job the scheduler has finished without the driver keeping it (the
    // driver failed, the job was cancelled) will not come: say so now.
    const std::uintmax_t size = fs::file_size(logFile(), ec);
    if (!ec && size != logSize) {
      logSize = size;
      std::string lost;
      for (int id : finishedJobs()) {
        if (accounted_.contains(id) || fs::exists(outputFolder() / ("job-" + std::to_string(id) + ".pdf"))) {
          continue;
        }
        accounted_.insert(id);  // reported once, here
        lost += " " + std::to_string(id);
      }
      if (!lost.empty()) {
        ADD_FAILURE() << "CUPS test server: job" << lost << " ended without being printed\n" << describe();
        break;
      }
    }

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "CUPS test server: " << fresh.size() << " of " << count
                    << " jobs printed after " << timeout.count() << " ms\n"
                    << describe();
      break;
    }
    if (watch >= 0) {
      pollfd p{watch, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    } else {
      // Without inotify (a limit on watches reached), look every 20 ms.
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(20)));
    }
  }
  if (watch >= 0) ::close(watch);
  if (fresh.size() > count) fresh.resize(count);
  for (const PrintedJob& job : fresh) accounted_.insert(job.id);
  return fresh;
}

std::string CupsServer::describe() {
  std::string queue, jobs;
  runClient("lpstat", {"-l", "-p", kQueue}, &queue);
  runClient("lpstat", {"-W", "all", "-l", "-o", kQueue}, &jobs);
  return "queue: " + queue + "\njobs:\n" + jobs + "\nscheduler log: " + tail(readFile(logFile()));
}

}  // namespace kamo::testing
