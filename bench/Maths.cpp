// Matrix44 products and Transform global-matrix updates, beside Eigen's
// Matrix4f doing the same work (when Eigen is installed).
#include "EngineCore/LowLevel/Core/Transform.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#ifdef QOV_HAVE_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif

using namespace Halvane::EngineCore;

namespace {

// Times 256 matrix products or 256 transform updates per iteration, with the engine's classes and
// with Eigen. GetInputs builds one fixed random set that the four benchmarks read, so both sides
// work on the same numbers. Results go to arrays made before the timed loop, and DoNotOptimize
// with ClobberMemory keeps the compiler from dropping the writes. The Eigen half is compiled only
// when QOV_HAVE_EIGEN is defined.
const int kCount = 256;

struct Inputs
{
    std::vector<Matrix44> a, b;
    std::vector<Vector3> t, s;
    std::vector<Quaternion> q;
    Inputs() : a(kCount), b(kCount), t(kCount), s(kCount), q(kCount)
    {
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int i = 0; i < kCount; ++i)
        {
            for (int k = 0; k < 16; ++k)
            {
                a[i].m[k] = u(gen);
                b[i].m[k] = u(gen);
            }
            // The order in which a compiler evaluates these u(gen) arguments is unspecified, so
            // the numbers may differ between compilers, though not between benchmarks of one
            // build.
            t[i] = Vector3(u(gen) * 10, u(gen) * 10, u(gen) * 10);
            // Each scale lies between 0.5 and 2.5, never 0, so the matrices built from it can be
            // inverted.
            s[i] = Vector3(1.5f + u(gen), 1.5f + u(gen), 1.5f + u(gen));
            q[i] = Quaternion(u(gen), u(gen), u(gen), u(gen)).Normalize();
        }
    }
};

const Inputs& GetInputs()
{
    // Built on the first call and constant from then on; the benchmarks make that call before
    // their timed loops.
    static const Inputs inputs;
    return inputs;
}

void BM_Matrix44_Multiply(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    std::vector<Matrix44> r(kCount);
    for (auto _ : state)
    {
        for (int i = 0; i < kCount; ++i)
            r[i] = in.a[i] * in.b[i];
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Matrix44_Multiply);

// Each iteration marks every child changed and updates it under a rotated,
// scaled parent: build the local matrix, multiply by the parent's, invert.
void BM_Transform_Update(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    Transform parent;
    parent.SetTranslation(Vector3(1, 2, 3), Transform::kParentSpace);
    parent.SetRotation(in.q[0], Transform::kParentSpace);
    parent.SetScale(Vector3(2, 2, 2));
    // The children are updated under this parent, so its own matrix is brought up to date first.
    parent.Update();
    std::vector<Transform> children(kCount);
    for (int i = 0; i < kCount; ++i)
    {
        children[i].SetTranslation(in.t[i], Transform::kParentSpace);
        children[i].SetScale(in.s[i]);
        children[i].SetParent(&parent, false);
    }
    for (auto _ : state)
    {
        for (int i = 0; i < kCount; ++i)
        {
            children[i].SetRotation(in.q[i], Transform::kParentSpace);
            children[i].Update();
        }
        benchmark::DoNotOptimize(children.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Transform_Update);

#ifdef QOV_HAVE_EIGEN

void BM_Eigen_Multiply(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    std::vector<Eigen::Matrix4f> a(kCount), b(kCount), r(kCount);
    for (int i = 0; i < kCount; ++i)
    {
        // Reads the 16 floats as column-major, Eigen's default, and copies them here so that the
        // conversion is not timed.
        a[i] = Eigen::Map<const Eigen::Matrix4f>(in.a[i].m);
        b[i] = Eigen::Map<const Eigen::Matrix4f>(in.b[i].m);
    }
    for (auto _ : state)
    {
        // noalias writes the product straight into r[i]; it is valid because r shares no memory
        // with a or b.
        for (int i = 0; i < kCount; ++i)
            r[i].noalias() = a[i] * b[i];
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Eigen_Multiply);

// The same work as BM_Transform_Update: the local matrix from translation,
// rotation and scale, the product with the parent's and a general inverse.
void BM_Eigen_TransformUpdate(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    // The same parent as in BM_Transform_Update: translation (1, 2, 3), rotation q[0], scale 2.
    // Eigen's quaternion constructor takes w first.
    const Eigen::Matrix4f parent =
        (Eigen::Translation3f(1, 2, 3) * Eigen::Quaternionf(in.q[0].w, in.q[0].x, in.q[0].y, in.q[0].z).conjugate() *
         Eigen::Scaling(2.0f, 2.0f, 2.0f))
            .matrix();
    std::vector<Eigen::Matrix4f> global(kCount), inverse(kCount);
    for (auto _ : state)
    {
        for (int i = 0; i < kCount; ++i)
        {
            const Quaternion& q = in.q[i];
            Eigen::Quaternionf eq(q.w, q.x, q.y, q.z);
            eq.normalize();
            Eigen::Matrix4f local = Eigen::Matrix4f::Identity();
            // Multiplying by the diagonal on the right scales the columns: column 0 by s.x, column
            // 1 by s.y, column 2 by s.z. The bottom row stays 0, 0, 0, 1 from the identity.
            local.block<3, 3>(0, 0) = eq.conjugate().toRotationMatrix() *
                                      Eigen::Vector3f(in.s[i].x, in.s[i].y, in.s[i].z).asDiagonal();
            local.block<3, 1>(0, 3) = Eigen::Vector3f(in.t[i].x, in.t[i].y, in.t[i].z);
            global[i].noalias() = parent * local;
            inverse[i] = global[i].inverse();
        }
        benchmark::DoNotOptimize(global.data());
        benchmark::DoNotOptimize(inverse.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Eigen_TransformUpdate);

#endif

} // namespace
