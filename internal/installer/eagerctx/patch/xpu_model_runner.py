"""vLLM's XPU model runner, able to capture graphs.

The image's own module stays beside this one as xpu_model_runner_stock.py and
everything here comes from it. With EAGER_GRAPH=1 the runner installs the
graph shims (xpu_graph_shims) before it is set up, so that vLLM's own graph
capture and replay machinery runs on XPU, and it captures through the GPU
runner's capture loop. With EAGER_GRAPH unset or 0 this module is the stock one.
"""

import os

from vllm.v1.worker import xpu_model_runner_stock as _stock

globals().update(
    {k: v for k, v in vars(_stock).items() if not (k.startswith("__") and k.endswith("__"))})

if os.environ.get("EAGER_GRAPH", "").strip() == "1":
    import xpu_graph_shims
    from vllm.v1.worker.gpu_model_runner import GPUModelRunner

    class XPUModelRunner(_stock.XPUModelRunner):

        def __init__(self, *args, **kwargs):
            xpu_graph_shims.install()
            super().__init__(*args, **kwargs)

        def capture_model(self):
            # The stock runner leaves capture out on XPU; the GPU runner's loop
            # captures through the shims.
            return GPUModelRunner.capture_model(self)
