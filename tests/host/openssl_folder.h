#pragma once
// A throw-away folder in which the tests make certificates, tokens and settings with Debian's
// `openssl` command, nothing of the host's own code.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

class OpensslFolder {
public:
    OpensslFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-openssl-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~OpensslFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    OpensslFolder(const OpensslFolder&) = delete;
    OpensslFolder& operator=(const OpensslFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Runs the shell command inside the folder; false (and the test fails) when it fails.
    bool run(const std::string& command) const {
        const std::string line = "cd '" + path_.string() + "' && " + command + " >/dev/null 2>&1";
        const bool ok = std::system(line.c_str()) == 0;
        EXPECT_TRUE(ok) << command;
        return ok;
    }
    // What the command prints on its standard output and error, and whether it succeeded.
    std::pair<bool, std::string> output(const std::string& command) const {
        const std::string line = "cd '" + path_.string() + "' && " + command + " 2>&1";
        FILE* pipe = ::popen(line.c_str(), "r");
        std::string text;
        char buffer[4096];
        for (std::size_t read; pipe && (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, read);
        const int status = pipe ? ::pclose(pipe) : -1;
        return {status == 0, text};
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }

    // A self-signed CA certificate "name.pem" (key "name.key"), valid for 30 days from now.
    bool makeCa(const std::string& name) const {
        return run("openssl req -x509 -new" + kEcKey + " -keyout " + name + ".key -out " + name +
                   ".pem -days 30 -subj '/O=Studio Prova/CN=" + name + "'" + kCaExtensions);
    }
    // The same, its whole validity in the past (2020).
    bool makeExpiredCa(const std::string& name) const {
        write("expired.cnf",
              "[ca]\ndefault_ca=self\n[self]\ndatabase=expired-index.txt\nnew_certs_dir=.\n"
              "serial=expired-serial\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n");
        write("expired-index.txt", "");
        write("expired-serial", "01\n");
        return run("openssl req -new" + kEcKey + " -keyout " + name + ".key -out " + name + ".csr -subj '/CN=" + name +
                   "'") &&
               run("openssl ca -batch -config expired.cnf -selfsign -keyfile " + name + ".key -in " + name +
                   ".csr -out " + name + ".pem -notext -startdate 20200101000000Z -enddate 20210101000000Z");
    }

private:
    static inline const std::string kEcKey = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    static inline const std::string kCaExtensions =
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign";
    std::filesystem::path path_;
};
