/*
 * BaseGeometry holds an index-to-world affine transform (3×3 matrix plus offset) and six index
 * bounds, min and max for each of three axes. The origin is the transform's offset, and the
 * spacing is not stored: it is read back as the length of each matrix column. Setting a spacing
 * rescales those columns, so the axis directions are kept. Setters that would not change anything
 * return without calling Modified. GetMTime reports the later of the object's and the transform's
 * times. WorldToIndex inverts the matrix and needs IsValid first, and Equal compares spacing,
 * origin, matrix and bounds within an absolute tolerance.
 */
#include "vexaBaseGeometry.h"

#include "vexaException.h"

#include <vexaLog.h>

#include <vnl/vnl_det.h>
#include <vnl/vnl_inverse.h>

#include <cmath>

namespace vexa
{
  // The default is the identity transform, so the spacing is 1, the origin is 0 and the bounds are
  // [0, 1] on every axis.
  BaseGeometry::BaseGeometry() : m_IndexToWorldTransform(TransformType::New()), m_Bounds{0, 1, 0, 1, 0, 1}
  {
    m_IndexToWorldTransform->SetIdentity();
  }

  // The copy gets a transform object of its own, filled with the other's matrix and offset, so
  // changing one geometry's transform never reaches the other.
  BaseGeometry::BaseGeometry(const BaseGeometry &other)
    : itk::Object(), m_IndexToWorldTransform(TransformType::New()), m_Bounds(other.m_Bounds)
  {
    m_IndexToWorldTransform->SetIdentity();
    m_IndexToWorldTransform->SetMatrix(other.m_IndexToWorldTransform->GetMatrix());
    m_IndexToWorldTransform->SetOffset(other.m_IndexToWorldTransform->GetOffset());
  }

  BaseGeometry::~BaseGeometry() = default;

  // Only the matrix and offset are copied into the owned transform; the caller's object is not
  // kept, so later changes to it do not affect this geometry.
  void BaseGeometry::SetIndexToWorldTransform(const TransformType *transform)
  {
    if (!transform)
      vexaThrow() << "BaseGeometry::SetIndexToWorldTransform: the transform is null.";
    m_IndexToWorldTransform->SetMatrix(transform->GetMatrix());
    m_IndexToWorldTransform->SetOffset(transform->GetOffset());
    Modified();
  }

  // The result is a homogeneous matrix: the 3×3 matrix sits top left and the offset fills the last
  // column, and the bottom row stays 0 0 0 1 from SetIdentity.
  AffineMatrix4x4 BaseGeometry::GetMatrix4x4() const
  {
    AffineMatrix4x4 m;
    m.SetIdentity();
    const auto &matrix = m_IndexToWorldTransform->GetMatrix();
    const auto &offset = m_IndexToWorldTransform->GetOffset();
    for (unsigned int r = 0; r < 3; ++r)
    {
      for (unsigned int c = 0; c < 3; ++c)
        m[r][c] = matrix[r][c];
      m[r][3] = offset[r];
    }
    return m;
  }

  Point3D BaseGeometry::GetOrigin() const
  {
    const auto &offset = m_IndexToWorldTransform->GetOffset();
    Point3D origin;
    for (unsigned int i = 0; i < 3; ++i)
      origin[i] = offset[i];
    return origin;
  }

  void BaseGeometry::SetOrigin(const Point3D &origin)
  {
    // An unchanged origin returns early, so the modified time is not bumped.
    if (origin == GetOrigin())
      return;
    TransformType::OutputVectorType offset;
    for (unsigned int i = 0; i < 3; ++i)
      offset[i] = origin[i];
    m_IndexToWorldTransform->SetOffset(offset);
    Modified();
  }

  Vector3D BaseGeometry::GetSpacing() const
  {
    const auto &matrix = m_IndexToWorldTransform->GetMatrix();
    Vector3D spacing;
    // hypot scales before it squares: a spacing of 1e-170 or 1e170 is a
    // legal number whose square is not, and would come back as 0 or inf
    for (unsigned int c = 0; c < 3; ++c)
      spacing[c] = std::hypot(matrix[0][c], matrix[1][c], matrix[2][c]);
    return spacing;
  }

  void BaseGeometry::SetSpacing(const Vector3D &spacing, bool)
  {
    for (unsigned int c = 0; c < 3; ++c)
    {
      // The negated test !(x > 0) rejects NaN as well as zero and negative values, since every
      // comparison with NaN is false.
      if (!(spacing[c] > 0.0) || !std::isfinite(spacing[c]))
        vexaThrow() << "Spacing must be positive and finite; got " << spacing << ".";
    }
    const Vector3D current = GetSpacing();
    if (current == spacing)
      return;
    AffineMatrix3D matrix = m_IndexToWorldTransform->GetMatrix();
    for (unsigned int c = 0; c < 3; ++c)
    {
      // Scaling a column by new/old keeps its direction. For example, column (0, 2, 0) with a new
      // spacing of 4 gets factor 2 and becomes (0, 4, 0).
      if (current[c] > 0.0 && std::isfinite(current[c]))
      {
        const ScalarType factor = spacing[c] / current[c];
        for (unsigned int r = 0; r < 3; ++r)
          matrix[r][c] *= factor;
      }
      else
      {
        // A column of length 0 or a non-finite length has no direction to keep. It is replaced by
        // an axis-aligned one, so spacing 3 on axis 1 gives the column (0, 3, 0).
        for (unsigned int r = 0; r < 3; ++r)
          matrix[r][c] = (r == c) ? spacing[c] : 0.0;
      }
    }
    m_IndexToWorldTransform->SetMatrix(matrix);
    Modified();
  }

  void BaseGeometry::SetSpacing(const ScalarType spacing[3], bool enforceSetSpacing)
  {
    SetSpacing(Vector3D(spacing), enforceSetSpacing);
  }

  void BaseGeometry::SetBounds(const BoundsArrayType &bounds)
  {
    for (unsigned int a = 0; a < 3; ++a)
    {
      // Bounds run min then max per axis. Equal min and max are accepted, while a NaN or an
      // infinity is refused.
      if (!std::isfinite(bounds[2 * a]) || !std::isfinite(bounds[2 * a + 1]) || bounds[2 * a] > bounds[2 * a + 1])
        vexaThrow() << "Bounds must be finite with minimum <= maximum; axis " << a << " has " << bounds[2 * a] << " to "
                    << bounds[2 * a + 1] << ".";
    }
    if (bounds == m_Bounds)
      return;
    m_Bounds = bounds;
    Modified();
  }

  ScalarType BaseGeometry::GetExtent(unsigned int direction) const
  {
    if (direction > 2)
      vexaThrow() << "BaseGeometry::GetExtent: axis " << direction << " does not exist.";
    // The extent is in index units, max minus min, so the default bounds [0, 1] give 1.
    return m_Bounds[2 * direction + 1] - m_Bounds[2 * direction];
  }

  ScalarType BaseGeometry::GetExtentInMM(unsigned int direction) const
  {
    // The index extent is scaled by the column length. For example, bounds [0, 10] with spacing
    // 0.5 give 5.
    return GetExtent(direction) * GetSpacing()[direction];
  }

  Point3D BaseGeometry::IndexToWorld(const Point3D &index) const
  {
    return Point3D(m_IndexToWorldTransform->TransformPoint(index));
  }

  Point3D BaseGeometry::WorldToIndex(const Point3D &world) const
  {
    // A singular or non-finite matrix has no inverse, so the call throws instead of returning
    // garbage.
    if (!IsValid())
      vexaThrow() << "BaseGeometry::WorldToIndex: the index-to-world matrix is not invertible.";
    const vnl_matrix_fixed<ScalarType, 3, 3> inverse = vnl_inverse(m_IndexToWorldTransform->GetMatrix().GetVnlMatrix());
    const Point3D origin = GetOrigin();
    vnl_vector_fixed<ScalarType, 3> d;
    for (unsigned int i = 0; i < 3; ++i)
      d[i] = world[i] - origin[i];
    // The index is M⁻¹ · (world − origin), which undoes IndexToWorld's M · index + offset.
    const vnl_vector_fixed<ScalarType, 3> index = inverse * d;
    Point3D result;
    for (unsigned int i = 0; i < 3; ++i)
      result[i] = index[i];
    return result;
  }

  bool BaseGeometry::IsValid() const
  {
    const auto &matrix = m_IndexToWorldTransform->GetMatrix();
    const auto &offset = m_IndexToWorldTransform->GetOffset();
    for (unsigned int r = 0; r < 3; ++r)
    {
      if (!std::isfinite(offset[r]))
        return false;
      for (unsigned int c = 0; c < 3; ++c)
        if (!std::isfinite(matrix[r][c]))
          return false;
    }
    // Only an exact determinant of zero is refused, so a nearly singular matrix still counts as
    // valid.
    return std::abs(vnl_det(matrix.GetVnlMatrix())) > 0.0;
  }

  itk::ModifiedTimeType BaseGeometry::GetMTime() const
  {
    // Taking the later of the two times means a change made directly on the transform object also
    // marks the geometry as changed.
    const itk::ModifiedTimeType own = Superclass::GetMTime();
    const itk::ModifiedTimeType transform = m_IndexToWorldTransform->GetMTime();
    return own > transform ? own : transform;
  }

  void BaseGeometry::PrintSelf(std::ostream &os, itk::Indent indent) const
  {
    Superclass::PrintSelf(os, indent);
    os << indent << "Origin: " << GetOrigin() << std::endl;
    os << indent << "Spacing: " << GetSpacing() << std::endl;
    os << indent << "Matrix: " << std::endl << m_IndexToWorldTransform->GetMatrix();
    os << indent << "Bounds: [" << m_Bounds[0] << ", " << m_Bounds[1] << ", " << m_Bounds[2] << ", " << m_Bounds[3]
       << ", " << m_Bounds[4] << ", " << m_Bounds[5] << "]" << std::endl;
  }

  // Each group (spacing, origin, matrix, bounds) is checked entry by entry with |a − b| ≤ eps. All
  // four groups are always checked, so with verbose on, each group that differs is logged once,
  // and the result is false if any group differs.
  bool Equal(const BaseGeometry &left, const BaseGeometry &right, ScalarType eps, bool verbose)
  {
    bool result = true;
    const auto near = [eps](ScalarType a, ScalarType b) { return std::abs(a - b) <= eps; };

    const Vector3D ls = left.GetSpacing(), rs = right.GetSpacing();
    const Point3D lo = left.GetOrigin(), ro = right.GetOrigin();
    for (unsigned int i = 0; i < 3; ++i)
    {
      if (!near(ls[i], rs[i]))
      {
        result = false;
        VEXA_INFO(verbose) << "Spacing differs: " << ls << " vs " << rs;
        break;
      }
    }
    for (unsigned int i = 0; i < 3; ++i)
    {
      if (!near(lo[i], ro[i]))
      {
        result = false;
        VEXA_INFO(verbose) << "Origin differs: " << lo << " vs " << ro;
        break;
      }
    }
    const auto &lm = left.GetIndexToWorldTransform()->GetMatrix();
    const auto &rm = right.GetIndexToWorldTransform()->GetMatrix();
    bool matrixEqual = true;
    // The loop conditions stop at the first matrix entry that is not near.
    for (unsigned int r = 0; r < 3 && matrixEqual; ++r)
      for (unsigned int c = 0; c < 3 && matrixEqual; ++c)
        matrixEqual = near(lm[r][c], rm[r][c]);
    if (!matrixEqual)
    {
      result = false;
      VEXA_INFO(verbose) << "Index-to-world matrix differs:\n" << lm << "vs\n" << rm;
    }
    const auto &lb = left.GetBounds(), &rb = right.GetBounds();
    for (unsigned int i = 0; i < 6; ++i)
    {
      if (!near(lb[i], rb[i]))
      {
        result = false;
        VEXA_INFO(verbose) << "Bounds differ at entry " << i << ": " << lb[i] << " vs " << rb[i];
        break;
      }
    }
    return result;
  }
}
