// Print agents as the queue sees them: an agent's link stands in for its socket.
// Jobs wait for an offline agent, go to it when it connects, expire when it comes
// back too late, and end by the agent's answer or its silence.
#include <gtest/gtest.h>

#include <thread>

#include "base/random.h"
#include "printing/service.h"
#include "support/eventually.h"
#include "support/pg_harness.h"

namespace tovrel::printing {
namespace {

using testing::eventually;

struct Agents : ::testing::Test {
  testing::TestDatabase db;
  std::shared_ptr<Service> svc = std::make_shared<Service>(
      db.sharedPool(), ServiceOptions{.agentAnswer = std::chrono::milliseconds(200)});
  const std::string device = newUuid();
  Printer printer;

  Agents() {
    printer = svc->SavePrinter({.name = "Upstairs", .kind = "thermal", .connection = "agent_network",
                                .address = "192.168.1.60", .agent_id = device},
                               true);
  }
  std::string status(const std::string& id) { return svc->GetJob(id).status; }
  PrintJob drawerless() { return svc->PrintTest(printer.id, 7); }
};

TEST_F(Agents, JobsWaitForTheirAgentAndFollowItsAnswers) {
  PrintJob waiting = drawerless();
  EXPECT_EQ(status(waiting.id), "queued");  // offline is not an error
  PrintJob stale = drawerless();
  db.pool().exec("UPDATE print_jobs SET created_at = now() - interval '11 minutes' WHERE id = $1::uuid", stale.id);

  auto link = std::make_shared<AgentLink>(device);
  svc->agentConnected(link, "windows", {{"EPSON", true}});
  EXPECT_EQ(svc->Discovered()[device][0].name, "EPSON");
  auto handed = link->take(std::chrono::seconds(1));
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->jobId, waiting.id);
  EXPECT_EQ(handed->targetType, "network");
  EXPECT_EQ(handed->target, "192.168.1.60");
  EXPECT_TRUE(handed->data.find("TEST PRINT") != std::string::npos);
  EXPECT_FALSE(link->take(std::chrono::milliseconds(10)));
  EXPECT_EQ(status(waiting.id), "sent");
  PrintJob expired = svc->GetJob(stale.id);
  EXPECT_EQ(expired.status, "failed");
  EXPECT_EQ(expired.last_error, "expired while the print agent was offline");

  svc->agentResult(device, waiting.id, "done", "");
  EXPECT_EQ(status(waiting.id), "done");
  svc->agentResult(device, "not-a-job", "done", "");  // ignored

  // An agent that never answers fails the job; a late "done" still counts.
  PrintJob silent = drawerless();
  ASSERT_TRUE(link->take(std::chrono::seconds(1)));
  EXPECT_TRUE(eventually([&] { return status(silent.id) == "failed"; }));
  EXPECT_EQ(svc->GetJob(silent.id).last_error, "no response from the print agent");
  svc->agentResult(device, silent.id, "done", "");
  EXPECT_EQ(status(silent.id), "done");

  PrintJob refused = drawerless();
  ASSERT_TRUE(link->take(std::chrono::seconds(1)));
  svc->agentResult(device, refused.id, "error", "paper out");
  EXPECT_EQ(svc->GetJob(refused.id).last_error, "paper out");

  // A second connection of the device replaces the first; revoking ends it.
  auto second = std::make_shared<AgentLink>(device);
  svc->agentConnected(second, "windows", {});
  EXPECT_TRUE(link->stopped());
  svc->agentDisconnected(link);  // the old one leaving changes nothing
  EXPECT_EQ(svc->Discovered().count(device), 1u);
  svc->DisconnectAgent(device);
  EXPECT_TRUE(second->stopped());
  EXPECT_TRUE(svc->Discovered().empty());
  EXPECT_EQ(status(drawerless().id), "queued");
}

TEST_F(Agents, AFullAgentQueueLeavesJobsQueued) {
  auto link = std::make_shared<AgentLink>(device);
  svc->agentConnected(link, "linux", {});
  for (size_t i = 0; i < AgentLink::kCapacity; ++i) drawerless();
  PrintJob extra = drawerless();
  EXPECT_EQ(status(extra.id), "queued");
}

TEST_F(Agents, AJobThatCannotBeHandedOverIsQueuedAgain) {
  // The agent's connection ended between finding it and queueing the job: the
  // job is "queued" again, with no delivery counted.
  auto link = std::make_shared<AgentLink>(device);
  svc->agentConnected(link, "linux", {});
  link->stop();
  PrintJob job = svc->GetJob(drawerless().id);
  EXPECT_EQ(job.status, "queued");
  EXPECT_EQ(job.attempts, 0);
  EXPECT_FALSE(job.sent_at);
  EXPECT_EQ(svc->Retry(job.id).status, "queued");
}

TEST_F(Agents, AnAnswerBeforeTheHandOffReturnsStaysDone) {
  // The agent answers while the job is being handed over (here from inside the
  // queue's signal): the hand-off must not write "sent" over that "done", and
  // the answer timer must find nothing to fail.
  auto link = std::make_shared<AgentLink>(device);
  std::vector<std::string> answered;
  link->onSignal([&] {
    if (auto job = link->take(std::chrono::milliseconds(0))) {
      svc->agentResult(device, job->jobId, "done", "");
      answered.push_back(job->jobId);
    }
  });
  svc->agentConnected(link, "linux", {});
  PrintJob job = drawerless();
  ASSERT_EQ(answered, std::vector<std::string>{job.id});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the 200 ms answer time
  // A late failure report leaves it printed too.
  svc->agentResult(device, job.id, "error", "paper out");
  PrintJob after = svc->GetJob(job.id);
  EXPECT_EQ(after.status, "done");
  EXPECT_EQ(after.last_error, "");
  EXPECT_EQ(after.attempts, 1);
}

}  // namespace
}  // namespace tovrel::printing
