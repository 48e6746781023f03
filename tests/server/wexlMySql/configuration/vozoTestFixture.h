/*
 * A test takes raw memory from GuardedBytes, views it as a message through as, and fills its text
 * fields with putText. VozoTest keys the shared secrets before each test body. Its helpers lead
 * from a version name to its id with idOf, and from the id to the number of rows in a table with
 * rowsOf.
 */
#pragma once
// Database tests of the VOZO configuration versions: the shared cipher
// contexts keyed from the built-in key material, clean version tables, and
// messages placed so that their last byte lies just before an inaccessible
// page (a read or write past the message stops the test).
#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "aesHelpers.h"
#include "msgVozo.h"
#include "sqlTestFixture.h"
#include "testDatabase.h"

// `size` zeroed bytes that end where a PROT_NONE page begins.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t size) : size_(size)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds size up to whole pages and adds one for the guard. With 4096-byte pages, 5000
        // bytes need 2 + 1 pages, 12288 bytes in total.
        total_ = ((size + page - 1) / page + 1) * page;
        // Anonymous pages arrive filled with zeros, so the buffer needs no clearing.
        void* base = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(base);
        if (mprotect(base_ + total_ - page, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        // In the same example the buffer starts at offset 3192 and ends at 8192, where the guard
        // page begins.
        bytes_ = base_ + total_ - page - size;
    }
    ~GuardedBytes() { munmap(base_, total_); }
    // A copy would unmap the same pages a second time, so copying is ruled out.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    template <typename T>
    T& as()
    {
        // T must not be larger than size_. The buffer ends on a page boundary, so a size of
        // sizeof(T) also gives T its proper alignment.
        return *reinterpret_cast<T*>(bytes_);
    }
    unsigned char* bytes() { return bytes_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    size_t total_ = 0;
    unsigned char* base_ = nullptr;
    unsigned char* bytes_ = nullptr;
};

// Text of N or more characters fills the field and leaves no terminating zero: "abcdef" in a
// char[4] is stored as "abcd".
template <size_t N>
void putText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

class VozoTest : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // without its keys.
        ASSERT_TRUE(common_.secrets.useMaterial(testdb::kKeyMaterial));
    }

    long rowsOf(const char* table, long id)
    {
        return number(std::string("select count(*) from ") + table + " where vozo_conf_id=" + std::to_string(id));
    }
    long idOf(const std::string& name)
    {
        const std::string id = scalar("select vozo_conf_id from vozo_conf where version_name='" + name + "'");
        // Returns 0 when no version has this name.
        return id == "<no row>" ? 0 : std::stol(id);
    }

    static constexpr const char* kAllTables[] = {"vozo_conf",
                                                  "vozo_conf_alet_auth",
                                                  "vozo_conf_login_data",
                                                  "vozo_conf_emergency",
                                                  "vozo_conf_show_componet",
                                                  "vozo_conf_soft_key",
                                                  "vozo_conf_soft_key_unicode",
                                                  "vozo_conf_local",
                                                  "vozo_conf_tetra_alias",
                                                  "vozo_conf_tetra_buttons",
                                                  "vozo_conf_tetra_buttons_unicode",
                                                  "vozo_conf_tetra_alias_unicode",
                                                  "vozo_conf_volume_config",
                                                  "vozo_conf_soft_key_buttons_restrictions",
                                                  "vozo_conf_quit_btn_pin"};
};
