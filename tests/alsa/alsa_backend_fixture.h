#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/opened.h"
#include "alsa_backend_test_peer.h"
#include "alsa_backend_test_support.h"
#include "backends/alsa/alsa_backend.h"
#include "tests/support/alsa_test_support.h"

namespace sonvue_test {

//! A fresh ALSA backend and a peer client to play to it and record from it. Skipped where the
//! sequencer is missing; a fixture built on it returns from its SetUp when IsSkipped() or
//! HasFatalFailure().
class AlsaBackendFixture : public AlsaTest {
 protected:
  void SetUp() override {
    AlsaTest::SetUp();
    if (IsSkipped()) return;
    std::string error;
    backend_ = sonvue_test::opened(PortkitLib::AlsaBackend::create({}), error);
    ASSERT_NE(backend_, nullptr) << error;
    peer_ = std::make_unique<AlsaTestPeer>();
    ASSERT_TRUE(peer_->ok());
  }

  //! Opens the peer's source as an input into sink, and its destination as an output.
  void openPeerDevices(PortkitLib::InputSink& sink, std::unique_ptr<PortkitLib::InputConnection>& in,
                       std::unique_ptr<PortkitLib::OutputConnection>& out) {
    std::string error;
    in = sonvue_test::opened(backend_->openInput({false, peer_->sourceName()}, sink), error);
    ASSERT_NE(in, nullptr) << error;
    out = sonvue_test::opened(backend_->openOutput({false, peer_->destinationName()}), error);
    ASSERT_NE(out, nullptr) << error;
  }

  std::unique_ptr<PortkitLib::AlsaBackend> backend_;
  std::unique_ptr<AlsaTestPeer> peer_;
};

}  // namespace sonvue_test
