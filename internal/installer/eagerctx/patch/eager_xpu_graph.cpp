// XPU graph capture and replay for the eager image.
//
// A Graph records the kernels that PyTorch submits to the current XPU stream
// into a SYCL command graph and replays them with one submission. Replays
// run the same kernels on the same addresses, so every tensor made while a
// graph was captured is kept in the graph's Pool: its memory is never handed
// back to the caching allocator, and intermediate tensors keep stable
// addresses across replays. Several graphs may share one Pool.
//
// Built at image build time by xpu_graph_shims.build_extension (icpx -fsycl).

#include <c10/xpu/XPUStream.h>
#include <torch/extension.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <sycl/sycl.hpp>
#include <vector>

namespace {

namespace sycl_ext = sycl::ext::oneapi::experimental;

using ModifiableGraph = sycl_ext::command_graph<sycl_ext::graph_state::modifiable>;
using ExecutableGraph = sycl_ext::command_graph<sycl_ext::graph_state::executable>;

// The tensors that captured graphs read and write.
struct Pool {
  std::vector<at::Tensor> tensors;

  size_t size() const { return tensors.size(); }
  size_t bytes() const {
    size_t n = 0;
    for (const auto& t : tensors) n += t.storage().nbytes();
    return n;
  }
};

class Graph {
 public:
  // Starts recording the current XPU stream's queue. `pool` may be null: the
  // graph then gets a pool of its own.
  void capture_begin(std::shared_ptr<Pool> pool) {
    if (recording_) throw std::runtime_error("eager_xpu_graph: capture already in progress");
    reset();
    pool_ = pool ? std::move(pool) : std::make_shared<Pool>();
    queue_ = c10::xpu::getCurrentXPUStream().queue();
    if (!queue_->is_in_order()) {
      throw std::runtime_error("eager_xpu_graph: the current XPU stream's queue is not in order");
    }
    queue_->wait();
    graph_.emplace(queue_->get_context(), queue_->get_device());
    graph_->begin_recording(*queue_);
    recording_ = true;
  }

  // Keeps a tensor made during capture alive as long as the pool.
  void retain(const at::Tensor& t) {
    if (!recording_) return;
    pool_->tensors.push_back(t);
  }

  // Stops recording and finalises the graph for replay.
  void capture_end() {
    if (!recording_) throw std::runtime_error("eager_xpu_graph: no capture in progress");
    graph_->end_recording(*queue_);
    recording_ = false;
    exec_.emplace(graph_->finalize());
  }

  // Submits the recorded kernels once, on the queue they were recorded on.
  void replay() {
    if (!exec_) throw std::runtime_error("eager_xpu_graph: replay of a graph never captured");
    queue_->ext_oneapi_graph(*exec_);
  }

  // Drops the recorded graph; the pool stays with whoever else holds it.
  void reset() {
    if (recording_ && graph_ && queue_) graph_->end_recording(*queue_);
    recording_ = false;
    exec_.reset();
    graph_.reset();
    pool_.reset();
  }

  bool captured() const { return exec_.has_value(); }
  std::shared_ptr<Pool> pool() const { return pool_; }

 private:
  std::optional<sycl::queue> queue_;
  std::optional<ModifiableGraph> graph_;
  std::optional<ExecutableGraph> exec_;
  std::shared_ptr<Pool> pool_;
  bool recording_ = false;
};

}  // namespace

PYBIND11_MODULE(TORCH_EXTENSION_NAME, m) {
  m.doc() = "XPU command-graph capture and replay with a private memory pool";
  py::class_<Pool, std::shared_ptr<Pool>>(m, "Pool")
      .def(py::init<>())
      .def("__len__", &Pool::size)
      .def("bytes", &Pool::bytes);
  py::class_<Graph>(m, "Graph")
      .def(py::init<>())
      .def("capture_begin", &Graph::capture_begin, py::arg("pool") = nullptr)
      .def("retain", &Graph::retain)
      .def("capture_end", &Graph::capture_end)
      .def("replay", &Graph::replay)
      .def("reset", &Graph::reset)
      .def("captured", &Graph::captured)
      .def("pool", &Graph::pool);
}
