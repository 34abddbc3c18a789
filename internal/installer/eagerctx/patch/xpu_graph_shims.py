"""The CUDA-graph interface that vLLM uses, mapped onto the XPU command-graph
extension (eager_xpu_graph).

vLLM captures and replays graphs through torch.cuda.CUDAGraph, torch.cuda.graph
and torch.cuda.graph_pool_handle, and moves work between streams through
torch.cuda's stream calls. install() points those names at XPU equivalents;
nothing changes until it is called. The extension is compiled once, when the
image is built (build_extension), into EAGER_PROBE_BUILD.
"""

import os

import torch
from torch.utils._python_dispatch import TorchDispatchMode
from torch.utils._pytree import tree_leaves

_EXTENSION = "eager_xpu_graph"
_HERE = os.path.dirname(os.path.abspath(__file__))
_installed = False
_module = None


def build_dir():
    return os.environ.get("EAGER_PROBE_BUILD", os.path.join(_HERE, "build"))


def build_extension(verbose=False):
    """Compiles (or loads the already compiled) extension and returns it."""
    global _module
    if _module is not None:
        return _module
    from torch.utils import cpp_extension

    out = build_dir()
    os.makedirs(out, exist_ok=True)
    _module = cpp_extension.load(
        name=_EXTENSION,
        sources=[os.path.join(_HERE, _EXTENSION + ".cpp")],
        build_directory=out,
        extra_cflags=["-O2", "-fsycl"],
        extra_ldflags=["-fsycl", "-lc10_xpu", "-ltorch_xpu"],
        verbose=verbose,
    )
    return _module


class _RetainOutputs(TorchDispatchMode):
    """Hands every tensor an operation makes during capture to the graph's pool,
    so that its memory is never reused while the graph may still replay."""

    def __init__(self, graph):
        super().__init__()
        self._graph = graph

    def __torch_dispatch__(self, func, types, args=(), kwargs=None):
        out = func(*args, **(kwargs or {}))
        for t in tree_leaves(out):
            if isinstance(t, torch.Tensor) and t.device.type == "xpu":
                self._graph.retain(t)
        return out


class XPUGraph:
    """torch.cuda.CUDAGraph's interface over one extension graph."""

    def __init__(self, keep_graph=False):
        self._graph = build_extension().Graph()
        self._retain = None

    def capture_begin(self, pool=None, capture_error_mode="global"):
        torch.xpu.synchronize()
        self._graph.capture_begin(pool)
        self._retain = _RetainOutputs(self._graph)
        self._retain.__enter__()

    def capture_end(self):
        try:
            if self._retain is not None:
                self._retain.__exit__(None, None, None)
        finally:
            self._retain = None
            self._graph.capture_end()

    def replay(self):
        self._graph.replay()

    def reset(self):
        self._graph.reset()

    def pool(self):
        return self._graph.pool()

    def instantiate(self):
        pass

    def enable_debug_mode(self):
        pass

    def debug_dump(self, path):
        pass


def graph_pool_handle():
    """A pool that several graphs may share."""
    return build_extension().Pool()


class graph:
    """torch.cuda.graph's context manager: captures the block into `cuda_graph`."""

    def __init__(self, cuda_graph, pool=None, stream=None, capture_error_mode="global"):
        self._graph = cuda_graph
        self._pool = pool
        self._stream = stream
        self._stream_ctx = None

    def __enter__(self):
        if self._stream is not None:
            self._stream_ctx = torch.xpu.stream(self._stream)
            self._stream_ctx.__enter__()
        self._graph.capture_begin(pool=self._pool)
        return self

    def __exit__(self, *exc):
        try:
            self._graph.capture_end()
        finally:
            if self._stream_ctx is not None:
                self._stream_ctx.__exit__(*exc)
        return False


def install():
    """Points torch.cuda's graph and stream names at their XPU equivalents.
    Idempotent."""
    global _installed
    if _installed:
        return
    cuda = torch.cuda
    cuda.CUDAGraph = XPUGraph
    cuda.graph = graph
    cuda.graph_pool_handle = graph_pool_handle
    cuda.Stream = torch.xpu.Stream
    cuda.Event = torch.xpu.Event
    cuda.current_stream = torch.xpu.current_stream
    cuda.stream = torch.xpu.stream
    cuda.synchronize = torch.xpu.synchronize
    cuda.empty_cache = torch.xpu.empty_cache
    if hasattr(torch.xpu, "mem_get_info"):
        cuda.mem_get_info = torch.xpu.mem_get_info
    _installed = True


def probe(log=print):
    """Captures a small computation, changes its input and replays it: True
    when the replay saw the new input. Reports what it found through `log`."""
    try:
        x = torch.ones(256, device="xpu")
        g = XPUGraph()
        # Warm up outside the capture, as vLLM does.
        y = x * 2 + 1
        torch.xpu.synchronize()
        g.capture_begin()
        y = x * 2 + 1
        g.capture_end()
        x.fill_(3)
        g.replay()
        torch.xpu.synchronize()
        ok = bool(torch.all(y == 7).item())
        log("eager graph probe: capture and replay %s (pool of %d tensors, %d bytes)"
            % ("work" if ok else "gave a stale result", len(g.pool()), g.pool().bytes()))
        return ok
    except Exception as e:  # the probe reports; it never stops the server
        log("eager graph probe failed: %s" % e)
        return False
