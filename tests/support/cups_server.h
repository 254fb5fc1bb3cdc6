// A private CUPS print server of the test run's own, with one PDF queue.
//
// The first call to CupsServer::instance() writes a configuration in a fresh
// folder under the system's temporary folder and starts the scheduler
// (/usr/sbin/cupsd -f) as a child of the test process. The scheduler listens
// only on a Unix socket in that folder (no TCP port), does no browsing and no
// sharing, and asks no client to authenticate; the folder is private to the
// scheduler's user (and root), so no one else reaches the socket. Its
// configuration, spool, cache, state and logs all live in the folder. Needed:
// the Debian packages cups-daemon and cups-client, nothing else of CUPS.
//
// It then adds one queue, queue(), the default destination, which keeps each
// job it prints as files the test can read: for job N, outputFolder()
// receives job-N.options, the options the driver was given (media,
// PageSize, page-ranges, ...), the copies, the user and the title, and then
// job-N.pdf, the document exactly as the application sent it. A job-N.pdf
// always has its job-N.options.
//
// How: the queue's driver is a PPD file written here that declares A4,
// Letter, Legal and A5 paper and one filter for PDF documents (the only
// format the queue takes), a small shell script in the folder that copies
// each job to outputFolder(). The queue's device is file:///dev/null, so
// that copy is all that is kept. A real queue would convert the PDF for its
// printer and apply options such as page-ranges or number-up itself; this
// one keeps the document untouched and reports those options, which is what
// a test of the application needs: the pages and paper the application
// produced, and what it asked the queue to do. The cups-pdf backend
// (printer-driver-cups-pdf) is not used: it only runs in a scheduler running
// as root (a scheduler of another user rejects its device URI), reads its
// settings from the machine's /etc/cups/cups-pdf.conf, writes into a system
// folder, and rebuilds the PDF from PostScript with Ghostscript, so the file
// it leaves is not what the application sent.
//
// As root the scheduler runs as "nobody" (a scheduler running as root would
// run drivers as another user anyway); as any other user it runs as that
// user. Either way the folder belongs to the scheduler's user.
//
// The queue's default paper starts as A4; setDefaultPaper("Letter") changes
// it (lpadmin -o PageSize=Letter), as an administrator would on a real queue.
//
// Clients: instance() sets CUPS_SERVER to the socket in the process's
// environment, and CUPS_SERVERROOT to the server's configuration folder (so
// the machine's /etc/cups/client.conf and lpoptions are not read; a user's
// own ~/.cups/lpoptions still is), removes PRINTER and sets LPDEST to the
// queue, so the queue is the process's default printer whatever personal
// default the user chose. libcups reads these on first use,
// so the first call to instance() must come before anything in the process
// uses libcups: before the QApplication is made and before any QPrinter or
// QPrinterInfo. Qt's print support (QPrinterInfo, QPrinter, QPrintDialog)
// then sees queue() as the only printer, with its default paper.
//
// The scheduler is stopped and the folder removed when the process exits. A
// watchdog process does the same if the test process dies without exiting
// (a crash, a kill): SIGTERM, then SIGKILL after 10 s, and the folder
// removed. instance() sweeps the folders of dead processes left by a
// watchdog that could not run. (The folder, the user, the scheduler run as
// that user and this clean-up are server_process.h's ServerFolder.)
//
// When CUPS's programs are missing or the scheduler does not start,
// available() is false and error() says why (naming the Debian packages to
// install); tests call ASSERT_CUPS() (or EXPECT_CUPS()) first, so such a
// machine fails them with that message.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server_process.h"

namespace kamo::testing {

// One job as the test queue printed it.
struct PrintedJob {
  int id = 0;
  // The document as the application sent it (a PDF).
  std::filesystem::path document;
  // The options the driver got, as CUPS passes them: "media=A4 nolandscape
  // PageSize=A4 ...". Read one with option().
  std::string options;
  int copies = 0;
  std::string title;
  std::string user;

  // The value of option `name`: "A4" for media=A4. A bare word gives "true"
  // ("landscape") or "false" ("nolandscape"). Nothing when the option is
  // absent.
  std::optional<std::string> option(const std::string& name) const;
};

class CupsServer {
 public:
  // The process's server, started on first use. Never throws: check available().
  static CupsServer& instance();

  bool available() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The queue's name, as QPrinter::setPrinterName() takes it.
  std::string queue() const { return kQueue; }

  // The server's folder, its socket (what CUPS_SERVER names) and the folder
  // where printed jobs land.
  const std::filesystem::path& folder() const { return folder_.path(); }
  // The scheduler's process id (0 when it is not running).
  int schedulerPid() const { return scheduler_; }
  std::filesystem::path socket() const { return folder() / "cups.sock"; }
  std::filesystem::path outputFolder() const { return folder() / "out"; }
  // The scheduler's log: read it when a test needs to know what it said.
  std::filesystem::path logFile() const { return folder() / "log" / "error_log"; }

  // Makes `paper` the queue's default: a page size of its driver, "A4",
  // "Letter", "Legal" or "A5". Fails the current test when lpadmin does.
  bool setDefaultPaper(const std::string& paper);

  // Waits until `count` jobs that no earlier call returned have been
  // printed, and returns them in the order the queue took them. When a job
  // ends without being printed, or on timeout, the current test fails with
  // what the server says about its jobs, and the jobs printed so far are
  // returned. Extra jobs stay for the next call.
  std::vector<PrintedJob> waitForJobs(std::size_t count, std::chrono::milliseconds timeout);

  // What the server says about the queue and its jobs (lpstat), and the end
  // of its log: for failure messages.
  std::string describe();

  // Runs a CUPS client program (lpadmin, lpstat, lp, ...) against this
  // server; returns its exit status and sets `output` to what it printed.
  int runClient(const std::string& program, const std::vector<std::string>& args,
                std::string* output = nullptr);

  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;
  ~CupsServer();

 private:
  static constexpr const char* kQueue = "kamo-test-pdf";

  CupsServer();
  void setUp();
  void shutDown();
  bool writeFiles();
  bool startScheduler();
  bool waitUntilListening();
  std::vector<PrintedJob> printedJobs() const;
  // Ids of the queue's jobs the scheduler has finished with, printed or not.
  std::vector<int> finishedJobs();

  ServerFolder folder_;
  int scheduler_ = 0;  // pid of cupsd, a child of the process that made the folder
  std::set<int> accounted_;  // jobs waitForJobs() has returned or reported lost
  std::string error_;
};

}  // namespace kamo::testing

// Fails the current test (ASSERT_: and returns) when the test print server is not up.
#define ASSERT_CUPS() KAMO_TEST_SERVER_UP(ASSERT_TRUE, CupsServer, "CUPS test server")
#define EXPECT_CUPS() KAMO_TEST_SERVER_UP(EXPECT_TRUE, CupsServer, "CUPS test server")
