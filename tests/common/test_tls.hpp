#pragma once
// TLS peers of the tests, made with the openssl tool: a certificate authority
// for one test run with a server certificate it signed, and an HTTPS server
// (`openssl s_server -HTTP`) answering files of a directory with that
// certificate. Clients trust the authority through SSL_CERT_FILE.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "temp_dir.hpp"

namespace zazu_test {

// A certificate authority made for one test run with the openssl tool, and one
// server certificate it signed for `names` (subjectAltName entries such as
// "DNS:localhost"). Files live in a temporary directory removed at the end.
class TestCa {
 public:
  explicit TestCa(const std::string& names = "DNS:localhost") {
    const std::string d = dir_.string();
    {
      std::ofstream ext(d + "/server.ext");
      ext << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    }
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
        "/ca.pem -days 2 -subj /CN=zazu-test-ca -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    run("openssl req" + ec + " -keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=zazu-test-server");
    run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
        d + "/server.pem -days 2 -extfile " + d + "/server.ext");
  }
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  std::string cert_file() const { return (dir_ / "server.pem").string(); }
  std::string key_file() const { return (dir_ / "server.key").string(); }

 private:
  static void run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("openssl failed (the openssl tool comes from scripts/setup.sh): " + cmd);
  }
  TempDir dir_{"zazu-ca"};
};

// `openssl s_server -HTTP` on 127.0.0.1 at a free port, for the life of the
// object. A GET of /NAME sends the file NAME of its directory as it is, so a
// file holds a whole answer: status line, headers, blank line and body
// (`put` writes one). One connection at a time, closed after each answer.
class TlsFileServer {
 public:
  explicit TlsFileServer(const TestCa& ca) {
    std::filesystem::create_directory(dir_ / "files");
    const std::string out = (dir_ / "server.out").string(), files = (dir_ / "files").string();
    const std::string cert = ca.cert_file(), key = ca.key_file();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls from here (the test may run threads).
      // The server goes with the test process, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::chdir(files.c_str()) != 0) ::_exit(126);
      const int null_fd = ::open("/dev/null", O_RDWR);
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null_fd < 0 || out_fd < 0) ::_exit(126);
      ::dup2(null_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(out_fd, 2);
      ::close_range(3, ~0U, 0);
      ::execlp("openssl", "openssl", "s_server", "-HTTP", "-accept", "127.0.0.1:0", "-cert", cert.c_str(), "-key",
               key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // s_server says "ACCEPT 127.0.0.1:PORT" once it listens.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::ifstream in(out);
      std::stringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      const auto at = s.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos && s.find('\n', at) != std::string::npos) {
        port_ = s.substr(at + 17, s.find('\n', at) - at - 17);
        break;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("openssl s_server did not start (the openssl tool comes from scripts/setup.sh): " + s);
      }
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("openssl s_server did not listen: " + s);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  TlsFileServer(const TlsFileServer&) = delete;
  TlsFileServer& operator=(const TlsFileServer&) = delete;
  ~TlsFileServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }

  // Serves /NAME with `status_line` ("200 OK"), the extra header lines and `body`.
  void put(const std::string& name, std::string_view status_line, std::string_view body,
           std::string_view headers = "Content-Type: text/plain\r\n") const {
    std::ofstream f(dir_ / "files" / name, std::ios::binary);
    f << "HTTP/1.0 " << status_line << "\r\n" << headers << "\r\n" << body;
  }
  // The URL of /NAME on 127.0.0.1 (the certificate must name IP:127.0.0.1).
  std::string url(const std::string& name) const { return "https://127.0.0.1:" + port_ + "/" + name; }
  const std::string& port() const { return port_; }

 private:
  TempDir dir_{"zazu-tls"};
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace zazu_test
