/*
 * Checks ListAdapters two ways. The real list is compared with what the kernel reports through
 * ioctl and if_nameindex, independently of how ListAdapters gathers it. A fake source installed
 * with SetAdapterSourceForTesting shows that its list is passed through and that its failure
 * leaves the output empty.
 */
#include "platform/Adapters.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::Adapter;
using platform::ListAdapters;
using platform::SetAdapterSourceForTesting;

// What the kernel says about an interface, asked through ioctl rather than getifaddrs.
class InterfaceQuery {
  public:
    // The datagram socket serves only as a handle for the interface ioctls; on failure fd_ is
    // negative, which ok() reports.
    InterfaceQuery() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~InterfaceQuery() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Zeroes answer first, so the name copied with at most IFNAMSIZ - 1 characters is always
    // terminated.
    bool Ask(const std::string& name, unsigned long request, ifreq& answer) const {
        answer = ifreq{};
        std::strncpy(answer.ifr_name, name.c_str(), IFNAMSIZ - 1);
        return ioctl(fd_, request, &answer) == 0;
    }

    bool IsLoopback(const std::string& name) const {
        ifreq answer;
        return Ask(name, SIOCGIFFLAGS, answer) && (answer.ifr_flags & IFF_LOOPBACK) != 0;
    }

    std::string PrimaryIpv4(const std::string& name) const {
        ifreq answer;
        if (!Ask(name, SIOCGIFADDR, answer)) return "0.0.0.0";
        char text[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&answer.ifr_addr)->sin_addr, text,
                         sizeof text);
    }

  private:
    int fd_;
};

class AdaptersTest : public ::testing::Test {
  protected:
    // Restores the real source after every test, even one ended early by a failed ASSERT, so no
    // fake reaches later tests.
    void TearDown() override { SetAdapterSourceForTesting(nullptr); }
};

TEST_F(AdaptersTest, RealListMatchesTheKernelWithoutLoopback) {
    std::vector<Adapter> adapters;
    ASSERT_TRUE(ListAdapters(adapters));

    InterfaceQuery kernel;
    ASSERT_TRUE(kernel.ok());
    std::set<std::string> expectedNames;
    // if_nameindex returns an array ended by an entry whose if_index is 0, and it must be released
    // with if_freenameindex.
    std::unique_ptr<struct if_nameindex[], void (*)(struct if_nameindex*)> interfaces(if_nameindex(),
                                                                                      if_freenameindex);
    ASSERT_TRUE(interfaces);
    for (const struct if_nameindex* entry = interfaces.get(); entry->if_index != 0; ++entry) {
        if (!kernel.IsLoopback(entry->if_name)) expectedNames.insert(entry->if_name);
    }

    std::set<std::string> names;
    unsigned previousIndex = 0;
    for (const Adapter& adapter : adapters) {
        SCOPED_TRACE(adapter.name);
        EXPECT_TRUE(names.insert(adapter.name).second) << "listed twice";
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, adapter.firstIpAddress.c_str(), &parsed), 1) << adapter.firstIpAddress;
        // The listed address must parse as IPv4 and be the same one SIOCGIFADDR reports.
        EXPECT_EQ(adapter.firstIpAddress, kernel.PrimaryIpv4(adapter.name));

        ifreq hardware;
        // Only Ethernet links are compared, on their six address bytes; other links may carry
        // addresses of another length.
        if (kernel.Ask(adapter.name, SIOCGIFHWADDR, hardware) &&
            hardware.ifr_hwaddr.sa_family == ARPHRD_ETHER) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(hardware.ifr_hwaddr.sa_data);
            EXPECT_EQ(adapter.hardwareAddress, std::vector<uint8_t>(bytes, bytes + 6));
        }
        // The system lists links by index, so that is the order of first appearance.
        const unsigned index = if_nametoindex(adapter.name.c_str());
        // Strictly greater, so this also catches a name listed twice.
        EXPECT_GT(index, previousIndex);
        previousIndex = index;
    }
    // Set equality requires every non-loopback interface to be listed and nothing else.
    EXPECT_EQ(names, expectedNames);
}

TEST_F(AdaptersTest, FakeSourceIsUsedAndItsFailureLeavesNothing) {
    const std::vector<Adapter> fake = {
        {"fake0", {0x02, 0, 0, 0, 0, 0x01}, "10.1.2.3"},
        {"fake1", {}, "0.0.0.0"},
    };
    SetAdapterSourceForTesting([&](std::vector<Adapter>& out) {
        out = fake;
        return true;
    });
    // The stale entry shows that ListAdapters replaces the vector's contents rather than appending
    // to them.
    std::vector<Adapter> adapters = {{"stale", {}, "1.1.1.1"}};
    ASSERT_TRUE(ListAdapters(adapters));
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].name, "fake0");
    EXPECT_EQ(adapters[0].hardwareAddress, fake[0].hardwareAddress);
    EXPECT_EQ(adapters[1].firstIpAddress, "0.0.0.0");

    SetAdapterSourceForTesting([&](std::vector<Adapter>& out) {
        out = fake;  // a source that fails half-way
        return false;
    });
    EXPECT_FALSE(ListAdapters(adapters));
    // Even though the source filled out before failing, a failed listing must leave nothing
    // behind.
    EXPECT_TRUE(adapters.empty());

    SetAdapterSourceForTesting(nullptr);
    ASSERT_TRUE(ListAdapters(adapters));
    // With the real source back, no name may begin with fake; rfind at position 0 returns 0 only
    // for such a prefix.
    for (const Adapter& adapter : adapters) EXPECT_NE(adapter.name.rfind("fake", 0), 0u) << adapter.name;
}

}  // namespace
