// The TV's video path: a receive thread takes QZV1 datagrams on the video port (optionally
// dropping a share of them to simulate loss), reassembles frames and sends the resend and
// keyframe requests back to the host; a decode thread decodes the frames and writes the
// outputs (raw Annex-B stream, PNG snapshots, per-frame log) and the statistics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_assembler.h"
#include "h264_decoder.h"
#include "udp_socket.h"

namespace orvan::tv {

struct VideoOptions {
  std::string bindAddress;  // empty: every address
  uint16_t port = 47804;
  double dropRate = 0;  // share of received datagrams thrown away, 0 to 1
  uint32_t seed = 1;
  std::string rawPath;       // the access units as decoded, one Annex-B stream
  std::string frameLogPath;  // one CSV line per decoded frame
  std::string snapshotPath;  // the last decoded picture, written at the end
  std::string snapshotDir;   // numbered pictures every snapshotEvery seconds
  double snapshotEvery = 0;
  AssemblerTiming timing;
};

struct VideoStats {
  AssemblerStats assembler;
  int64_t dropped = 0;
  int64_t decoded = 0;
  int64_t decodeErrors = 0;
  int width = 0;
  int height = 0;
  std::vector<double> latencyMs;  // per decoded frame: host send time to decoded
};

class TvVideo {
 public:
  ~TvVideo() { Stop(); }

  bool Start(const VideoOptions& options, std::string& error);
  // Ends both threads, then writes the final snapshot.
  void Stop();
  // A new stream from the host (a new epoch): its frame ids start again at 0.
  void NewStream() { newStream_ = true; }
  VideoStats Stats();
  int64_t Decoded() const { return decoded_; }

 private:
  void ReceiveLoop();
  void Feed(const uint8_t* data, size_t size, int64_t nowNs, FrameAssembler::Output& out);
  void Pass(FrameAssembler::Output& out);
  void DecodeLoop();
  void Output(const AssembledFrame& frame);
  void WriteTimedSnapshot();

  VideoOptions options_;
  UdpSocket socket_;
  std::thread receiveThread_;
  std::thread decodeThread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> newStream_{false};
  std::atomic<int64_t> decoded_{0};

  // Receive thread only.
  FrameAssembler assembler_;
  std::string hostAddress_;
  uint16_t hostPort_ = 0;

  std::mutex queueLock_;  // guards queue_
  std::condition_variable queueWake_;
  std::deque<AssembledFrame> queue_;

  // Decode thread only (and Stop after it has ended).
  H264Decoder decoder_;
  std::ofstream raw_;
  std::ofstream frameLog_;
  int64_t nextSnapshotNs_ = 0;
  int snapshotNumber_ = 0;

  std::mutex statsLock_;  // guards stats_
  VideoStats stats_;
};

// The p-th percentile (0 to 100) of the values, nearest rank; 0 for none.
double Percentile(std::vector<double> values, double p);

}  // namespace orvan::tv
