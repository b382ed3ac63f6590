// The static ggml of scripts/build-ggml links into a program of ours and
// computes, on Linux and cross-built for Windows (run under Wine): the same
// libraries the speech engine builds on, tried before any model is involved.

#include <ggml-cpp.h>
#include <ggml-cpu.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavaro::server {
namespace {

// Multiples of 1/4 within ±1.5 are exact in f16, and so are their products
// and sums over a few hundred terms in f32: an exact reference, whatever the
// weight type. The two patterns differ so that a transposed operand shows.
float weight_at(int64_t row, int64_t col) {
    return static_cast<float>(((row * 3 + col * 5) % 7) - 3) * 0.25f;
}
float input_at(int64_t row, int64_t col) {
    return static_cast<float>(((row * 2 + col) % 5) - 2) * 0.5f;
}

struct MatmulCase {
    const char* what;
    int64_t k;  // the shared dimension
    int64_t m;  // rows of the weights
    int64_t n;  // rows of the input
    ggml_type weight_type;
    int threads;
};

TEST(GgmlSmoke, matrix_product_matches_a_plain_loop) {
    // Lengths that fill the 8-wide AVX2 loops, leave a tail, or are a single
    // element; more rows than threads and fewer, so the thread pool both
    // splits the work and leaves threads idle.
    const MatmulCase cases[] = {
        {"1x1 times 1x1", 1, 1, 1, GGML_TYPE_F32, 1},
        {"f32, tail after the vector loop", 67, 5, 3, GGML_TYPE_F32, 1},
        {"f32, four threads", 256, 33, 7, GGML_TYPE_F32, 4},
        {"f32, more threads than rows", 16, 2, 2, GGML_TYPE_F32, 8},
        {"f16 weights (F16C)", 128, 17, 4, GGML_TYPE_F16, 1},
        {"f16 weights, odd length, three threads", 301, 9, 5, GGML_TYPE_F16, 3},
    };
    for (const MatmulCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = static_cast<size_t>((c.k * c.m + c.k * c.n + c.m * c.n) * 4);
        const ggml_init_params params{
            /*.mem_size =*/bytes * 2 + 4 * ggml_tensor_overhead() + ggml_graph_overhead() +
                (size_t{1} << 20),
            /*.mem_buffer =*/nullptr,
            /*.no_alloc =*/false,
        };
        const ggml_context_ptr ctx(ggml_init(params));
        ASSERT_NE(ctx, nullptr);

        ggml_tensor* weights = ggml_new_tensor_2d(ctx.get(), c.weight_type, c.k, c.m);
        ggml_tensor* input = ggml_new_tensor_2d(ctx.get(), GGML_TYPE_F32, c.k, c.n);
        ASSERT_NE(weights, nullptr);
        ASSERT_NE(input, nullptr);
        for (int64_t row = 0; row < c.m; ++row) {
            for (int64_t col = 0; col < c.k; ++col) {
                const auto index = static_cast<int>(row * c.k + col);
                if (c.weight_type == GGML_TYPE_F16) {
                    ggml_set_f32_1d(weights, index, weight_at(row, col));
                } else {
                    static_cast<float*>(weights->data)[index] = weight_at(row, col);
                }
            }
        }
        auto* input_data = static_cast<float*>(input->data);
        for (int64_t row = 0; row < c.n; ++row) {
            for (int64_t col = 0; col < c.k; ++col) {
                input_data[row * c.k + col] = input_at(row, col);
            }
        }

        ggml_tensor* product = ggml_mul_mat(ctx.get(), weights, input);
        ASSERT_NE(product, nullptr);
        ASSERT_EQ(product->ne[0], c.m);
        ASSERT_EQ(product->ne[1], c.n);
        ggml_cgraph* graph = ggml_new_graph(ctx.get());
        ggml_build_forward_expand(graph, product);
        ASSERT_EQ(ggml_graph_compute_with_ctx(ctx.get(), graph, c.threads), GGML_STATUS_SUCCESS);

        const auto* result = static_cast<const float*>(product->data);
        int wrong = 0;
        for (int64_t j = 0; j < c.n; ++j) {
            for (int64_t i = 0; i < c.m; ++i) {
                float expected = 0.0f;
                for (int64_t l = 0; l < c.k; ++l) {
                    expected += weight_at(i, l) * input_at(j, l);
                }
                const float got = result[j * c.m + i];
                if (got != expected && ++wrong <= 5) {
                    ADD_FAILURE() << "row " << j << ", column " << i << ": " << got << ", expected "
                                  << expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(GgmlSmoke, is_built_for_the_x86_64_v3_baseline_and_nothing_above) {
    // Compile-time answers in a static build: what the engine may rely on
    // once its run-time check of the CPU has passed. A cross build left at
    // ggml's defaults would report plain SSE2 here, and -march=native on the
    // build machine AVX-512.
    EXPECT_TRUE(ggml_cpu_has_sse3());
    EXPECT_TRUE(ggml_cpu_has_avx());
    EXPECT_TRUE(ggml_cpu_has_avx2());
    EXPECT_TRUE(ggml_cpu_has_fma());
    EXPECT_TRUE(ggml_cpu_has_f16c());
    EXPECT_TRUE(ggml_cpu_has_bmi2());
    EXPECT_FALSE(ggml_cpu_has_avx512());
    EXPECT_FALSE(ggml_cpu_has_avx_vnni());
    EXPECT_FALSE(ggml_cpu_has_amx_int8());
}

}  // namespace
}  // namespace tavaro::server
