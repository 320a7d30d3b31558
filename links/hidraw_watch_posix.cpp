#include "links/hidraw_watch_posix.h"

#include "links/hid_udev_monitor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace links {
namespace {

// epoll data of the udev monitor's descriptor; the nodes' ids start at 1.
constexpr std::uint64_t kUdevTag = 0;

class CHidrawWatch;

// The process's open nodes and its watches. Lock order: the registry's lock,
// then a watch's own.
struct Registry {
    std::mutex lock;
    std::map<std::uint64_t, std::pair<int, std::string>> nodes;  // id -> descriptor, path
    std::vector<CHidrawWatch*> watches;
    std::uint64_t nextId = 1;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

class CHidrawWatch final : public IHidMonitor {
public:
    CHidrawWatch(int epoll, std::unique_ptr<IHidMonitor> udev) : m_epoll(epoll), m_udev(std::move(udev))
    {
        if (m_udev && m_udev->Handle() != platform::kNoWaitHandle) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = kUdevTag;
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, static_cast<int>(m_udev->Handle()), &e);
        }
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> registryLock(registry.lock);
        for (const auto& [id, node] : registry.nodes)
            Watch(id, node.first, node.second);
        registry.watches.push_back(this);
    }

    ~CHidrawWatch() override
    {
        {
            Registry& registry = TheRegistry();
            std::lock_guard<std::mutex> registryLock(registry.lock);
            auto& list = registry.watches;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
        ::close(m_epoll);
    }

    CHidrawWatch(const CHidrawWatch&) = delete;
    CHidrawWatch& operator=(const CHidrawWatch&) = delete;

    platform::WaitHandle Handle() const override { return m_epoll; }

    bool Take(HidPlugEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        CollectHangUps();
        while (!m_hangUps.empty()) {
            event.action = "remove";
            event.node = m_hangUps.front();
            m_hangUps.pop_front();
            if (m_told.insert(event.node).second)
                return true;
        }
        while (m_udev && m_udev->Take(event)) {
            if (event.action == "remove" && !m_told.insert(event.node).second) {
                // The hang-up told it already; the next removal of this
                // node is told again.
                m_told.erase(event.node);
                continue;
            }
            if (event.action == "add")
                m_told.erase(event.node);
            return true;
        }
        return false;
    }

    // Called with the registry's lock held.
    void Watch(std::uint64_t id, int fd, const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // No events asked for: epoll always reports a hang-up and an error,
        // and a node's input is the reader's business, not the watch's.
        epoll_event e{};
        e.events = 0;
        e.data.u64 = id;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e) == 0)
            m_nodes[id] = {fd, path};
        // A node opened anew under a name whose removal was told before.
        m_told.erase(path);
    }

    // Called with the registry's lock held, before the descriptor closes.
    void Forget(std::uint64_t id)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = m_nodes.find(id);
        if (it == m_nodes.end())
            return;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second.first, nullptr);
        m_nodes.erase(it);
    }

private:
    // Moves the nodes that hung up from the epoll set to the events to tell.
    void CollectHangUps()
    {
        epoll_event ready[8];
        int n;
        while ((n = ::epoll_wait(m_epoll, ready, 8, 0)) > 0) {
            bool hungUp = false;
            for (int i = 0; i < n; ++i) {
                const auto it = m_nodes.find(ready[i].data.u64);
                if (ready[i].data.u64 == kUdevTag || it == m_nodes.end())
                    continue;
                if ((ready[i].events & (EPOLLHUP | EPOLLERR)) == 0)
                    continue;
                // Level-triggered: left in the set, it would be ready for good.
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second.first, nullptr);
                m_hangUps.push_back(it->second.second);
                m_nodes.erase(it);
                hungUp = true;
            }
            if (!hungUp)
                break;  // only udev's descriptor is ready: its events are taken below
        }
    }

    std::mutex m_lock;
    int m_epoll;
    std::unique_ptr<IHidMonitor> m_udev;
    std::map<std::uint64_t, std::pair<int, std::string>> m_nodes;
    std::deque<std::string> m_hangUps;
    std::set<std::string> m_told;  // nodes whose removal was told, until one is added again
};

}  // namespace

CHidrawNodeWatch::CHidrawNodeWatch(int fd, const std::string& path)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    m_id = registry.nextId++;
    registry.nodes[m_id] = {fd, path};
    for (CHidrawWatch* watch : registry.watches)
        watch->Watch(m_id, fd, path);
}

CHidrawNodeWatch::~CHidrawNodeWatch()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    registry.nodes.erase(m_id);
    for (CHidrawWatch* watch : registry.watches)
        watch->Forget(m_id);
}

std::unique_ptr<IHidMonitor> MakeHidrawWatch()
{
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0)
        return nullptr;
    return std::make_unique<CHidrawWatch>(epoll, MakeUdevHidrawMonitor());
}

}  // namespace links
