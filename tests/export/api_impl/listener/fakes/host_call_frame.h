// A core whose host session stands over a scripted engine session, made active for the call under
// test: host calls pass their guard and run on to whatever the engine does not answer. The core's
// queues are drained at teardown so no late answer outlives the fixture.
#pragma once

#include <memory>
#include <string>

#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "listener_fakes.h"

namespace pc::listener_test {

class HostCallFrame : public pc::testing::CoreEnvTest {
 protected:
  void StartCore(const std::string& coreId) {
    core_ = MakeCore(session_, coreId, host_, "n1", "acc1", false);
    inst_ = core_->Inst();
    active_.Set(core_);
    inst_->loggedIn = true;
  }
  void TearDown() override {
    if (inst_) Drain({inst_});
    CoreEnvTest::TearDown();
  }

  std::shared_ptr<pc::testing::ScriptedUserContext> session_ = std::make_shared<pc::testing::ScriptedUserContext>();
  std::shared_ptr<RecordingListener> host_ = std::make_shared<RecordingListener>();
  api_impl::core::CoreInstancePtr inst_;
  api_impl::core::CorePtr core_;
  ActiveCoreScope active_;
};

}  // namespace pc::listener_test
