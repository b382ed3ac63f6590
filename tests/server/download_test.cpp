/*
 * Tests the download route by placing files in the running server's data folder and fetching them
 * over HTTP. Two package names are on offer; they must arrive byte for byte, whole or in part, and
 * any other path tried here must give a 404 that leaks nothing. publish() fills the folder, and
 * binary_payload() makes contents in which a lost or shifted piece is noticeable.
 */
#include <filesystem>

#include "server/server_fixture.h"

namespace tavaro::test {
namespace {

class DownloadTest : public ServerTest {
  protected:
    void SetUp() override { start(); }

    // The folder is made on need and may exist already. Files appear while the server runs, so it
    // has to look at the disk after its start.
    void publish(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(data_ / "downloads");
        write_file(data_ / "downloads" / name, bytes);
    }
};

// Larger than the server's 64 KiB chunks, with NUL bytes, so a truncated or
// text-mangled transfer shows.
std::string binary_payload(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Values run from 0 to 250 and repeat every 251 bytes, which does not divide 65536. With
        // seed 1, byte 0 is 1 but byte 65536 is 188, so a dropped or doubled chunk changes the
        // contents.
        bytes[i] = static_cast<char>((i * 7919u + seed) % 251u);
    }
    return bytes;
}

TEST_F(DownloadTest, downloads_are_not_found_until_published) {
    for (const char* path : {"/downloads/Tavaro_Setup.exe", "/downloads/tavaro_amd64.deb"}) {
        auto res = server_->client().Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
    // A folder under the published name is no file to send.
    std::filesystem::create_directories(data_ / "downloads" / "Tavaro_Setup.exe");
    auto folder = server_->client().Get("/downloads/Tavaro_Setup.exe");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->status, 404);
}

TEST_F(DownloadTest, published_packages_are_sent_whole_as_attachments) {
    // Neither size is a multiple of 65536: 300,000 is four chunks and 37,856 bytes, 70,001 is one
    // chunk and 4,465, so a short last chunk is covered as well.
    const std::string setup = binary_payload(300'000, 1);
    const std::string deb = binary_payload(70'001, 2);
    publish("Tavaro_Setup.exe", setup);
    publish("tavaro_amd64.deb", deb);

    auto exe = server_->client().Get("/downloads/Tavaro_Setup.exe");
    ASSERT_TRUE(exe && exe->status == 200) << describe(exe);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 300,000 bytes of
    // binary.
    EXPECT_TRUE(exe->body == setup) << "got " << exe->body.size() << " bytes";
    EXPECT_EQ(exe->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(exe->get_header_value("Content-Disposition"),
              "attachment; filename=\"Tavaro_Setup.exe\"");

    auto package = server_->client().Get("/downloads/tavaro_amd64.deb");
    ASSERT_TRUE(package && package->status == 200) << describe(package);
    EXPECT_TRUE(package->body == deb) << "got " << package->body.size() << " bytes";
    EXPECT_EQ(package->get_header_value("Content-Type"), "application/vnd.debian.binary-package");
    EXPECT_EQ(package->get_header_value("Content-Disposition"),
              "attachment; filename=\"tavaro_amd64.deb\"");

    // A broken download resumes where it stopped.
    auto rest =
        server_->client().Get("/downloads/Tavaro_Setup.exe", {{"Range", "bytes=200000-299999"}});
    // Both ends of a range count, so 200000-299999 is the last 100,000 bytes, the same as
    // substr(200'000). The status must be 206, as 200 would mean the whole file.
    ASSERT_TRUE(rest && rest->status == 206) << describe(rest);
    EXPECT_TRUE(rest->body == setup.substr(200'000)) << "got " << rest->body.size() << " bytes";

    // Download managers ask for the size first.
    auto head = server_->client().Head("/downloads/Tavaro_Setup.exe");
    ASSERT_TRUE(head && head->status == 200) << describe(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(setup.size()));
    EXPECT_TRUE(head->body.empty());
}

TEST_F(DownloadTest, no_request_reaches_another_file) {
    publish("Tavaro_Setup.exe", "installer");
    // Lies in the same folder but is not on offer: being there must not be enough to be sent.
    publish("notes.txt", "not for download");
    const std::string secret = read_file(data_ / "server_secret");
    // An empty secret would be found at position 0 of every body and make the checks below
    // meaningless.
    ASSERT_FALSE(secret.empty());

    // %2e, %2f and %5c are an encoded dot, slash and backslash, and %00 is a NUL that could cut a
    // name short. The other entries try a different case, a bare folder, and an X where the dot
    // belongs, which a pattern with an unescaped dot would accept.
    for (const char* path :
         {"/downloads/../server_secret", "/downloads/%2e%2e/server_secret",
          "/downloads/..%2fserver_secret", "/downloads/%2e%2e%2ftavaro-server.db",
          "/downloads/Tavaro_Setup.exe/../../server_secret", "/downloads/..%5cserver_secret",
          "/downloads/notes.txt", "/downloads/tavaro_setup.exe", "/downloads/Tavaro_SetupXexe",
          "/downloads/Tavaro_Setup.exe%00.txt", "/downloads/", "/downloads"}) {
        auto res = server_->client().Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find(secret), std::string::npos) << path;
        EXPECT_EQ(res->body.find("not for download"), std::string::npos) << path;
        EXPECT_EQ(res->body.find("installer"), std::string::npos) << path;
    }
    // The dot segments reached the server as written: nothing on the way
    // tidied them into a harmless path.
    EXPECT_TRUE(server_->wait_for_log("/downloads/../server_secret")) << server_->log();
}

}  // namespace
}  // namespace tavaro::test
