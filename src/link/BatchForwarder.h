#pragma once
// One client's side of a share: takes the batches published in a BatchRing, in order, and hands them to
// the client's link. It compresses nothing itself, except once: a client that joins while a batch is
// being gathered gets, as its first batch, the records of that batch that arrived after it joined.
//
// While the link reports itself busy the forwarder holds back, so a client that does not read gathers no
// more than its link's bounded queue; the batches it misses meanwhile are lost once the ring lets them go
// (beyond its bound of time and memory), and their records are counted as its drops and reported.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "BatchCompressor.h"
#include "BatchRing.h"
#include "DropReport.h"
#include "RecordRing.h"

class BatchForwarder {
public:
    using Sender = BatchCompressor::Sender;

    BatchForwarder(Sender sender, std::shared_ptr<BatchRing> batches, std::shared_ptr<RecordRing> records);
    ~BatchForwarder();
    BatchForwarder(const BatchForwarder&) = delete;
    BatchForwarder& operator=(const BatchForwarder&) = delete;

    // Starts the thread once, forwarding the records pushed from now on; a start after stop does nothing.
    void start();
    // Ends the thread; batches not yet handed to the link are dropped.
    void stop();
    bool isRunning() const { return running.load(); }

    uint64_t droppedRecords() const { return dropped.load(); }
    uint64_t sentBatches() const { return sent.load(); }
    // Batches this client compressed itself (at most its first).
    uint64_t ownBatches() const { return own.load(); }

    void run();

private:
    // Compresses the records joined .. end - 1 of the record ring into packet; false when none is left.
    bool makeOwnBatch(uint64_t end, Packet& packet);
    void send(Packet& packet);

    Sender sender;
    const std::shared_ptr<BatchRing> batches;
    const std::shared_ptr<RecordRing> records;

    uint64_t nextBatch = 0; // compressor thread only once started
    uint64_t expectedCarried = 0;
    uint64_t joined = 0; // the first record this client receives

    std::mutex lifecycleMutex;
    std::thread thread;
    bool stopped = false;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> own{0};
    DropReport dropReport{"share server: a client fell behind the newest batches kept"};
};
