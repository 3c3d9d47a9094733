"""The images of a request, before and after the vision tower.

Prepared side by side, a thread each: mlx-vlm's image
processor (Qwen3VLImageProcessor) resizes, normalises and cuts each image into patches one after the
other on one thread, about 40 ms for a 960 x 540 frame, while the compute threads wait for its pixels.
PIL's resize and numpy's array operations leave the interpreter lock while they work, so the images'
own steps run at once; each image is prepared by mlx-vlm's own _process_one, unchanged, and the
patches are joined in the images' order: the pixels are the same.

Their features put into the prompt's embeddings at once: mlx-vlm's merge scatters them value by value
on one thread (about 70 ms for five frames' 2,550 feature rows); here the image tokens' rows are
replaced by the features' rows in one numpy assignment, the same values in the same places.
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


def features_into_prompt(original, context):
    """Model.merge_input_ids_with_image_features (a static method) as one numpy assignment, for float32
    embeddings and features; anything else is mlx-vlm's own."""
    import mlx.core as mx
    import numpy as np

    def merge(image_features, inputs_embeds, input_ids, image_token_index, video_token_index):
        floats = inputs_embeds.dtype == mx.float32 and image_features.dtype == mx.float32
        if inputs_embeds.ndim != 3 or not floats:
            return original(image_features, inputs_embeds, input_ids, image_token_index, video_token_index)
        mx.eval(image_features, inputs_embeds, input_ids)
        ids = np.asarray(input_ids)
        mask = (ids == image_token_index) | (ids == video_token_index)
        rows = int(mask.sum())
        if rows * inputs_embeds.shape[-1] != image_features.size:
            raise ValueError(
                f"Image features and image tokens do not match: tokens: {rows}, features {image_features.shape[0]}"
            )
        embeddings = np.array(inputs_embeds)
        embeddings[mask] = np.asarray(image_features).reshape(rows, -1)
        return mx.array(embeddings), mx.broadcast_to(mx.array(mask)[..., None], inputs_embeds.shape)

    return merge
