"""The images of a request prepared for the vision tower side by side, a thread each: mlx-vlm's image
processor (Qwen3VLImageProcessor) resizes, normalises and cuts each image into patches one after the
other on one thread, about 40 ms for a 960 x 540 frame, while the compute threads wait for its pixels.
PIL's resize and numpy's array operations leave the interpreter lock while they work, so the images'
own steps run at once; each image is prepared by mlx-vlm's own _process_one, unchanged, and the
patches are joined in the images' order: the pixels are the same.
"""

import concurrent.futures
import os

IMAGES_AT_LEAST = 2  # a lone image is prepared on the calling thread


def _threads(count):
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(1, min(count, cores))


def processor_call(original, context):
    """Qwen3VLImageProcessor.__call__ with the images' _process_one side by side."""
    import numpy as np
    from mlx_vlm.models.qwen3_vl import processing_qwen3_vl as processing

    def call(self, images, **kwargs):
        flat = processing._flatten_images(images)
        if len(flat) < IMAGES_AT_LEAST or any(not _is_image(image) for image in flat):
            return original(self, images, **kwargs)
        arrays = [processing._to_numpy_image(image) for image in flat]
        options = {name: kwargs[name] for name in processing._IMAGE_PROCESSOR_KWARGS if name in kwargs}
        with concurrent.futures.ThreadPoolExecutor(max_workers=_threads(len(arrays))) as pool:
            prepared = list(pool.map(lambda array: self._process_one(array, **options), arrays))
        return {
            "pixel_values": np.concatenate([patches for patches, _ in prepared], axis=0),
            "image_grid_thw": np.array([grid for _, grid in prepared], dtype=np.int64),
        }

    return call


def _is_image(image):
    """Whether mlx-vlm's processor would convert the image with _to_numpy_image (a PIL image): numpy
    arrays, whose channel layout it infers first, are left to it."""
    from PIL import Image

    return isinstance(image, Image.Image)
