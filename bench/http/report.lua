-- The summary line that run.sh reads: latencies in microseconds.
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("result requests=%d duration_us=%d mean_us=%.1f p50_us=%d p99_us=%d errors=%d\n",
    summary.requests, summary.duration, latency.mean, latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.status + e.timeout))
end
