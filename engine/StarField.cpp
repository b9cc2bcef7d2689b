/*
 * Feeds a table of four-float entries to GL as points; the table is not copied here, so it must
 * stay alive until Upload has run, and Bind must precede Draw.
 */
#include "engine/StarField.h"

#include "engine/StarCatalogue.h"

#include <GL/glew.h>

CStarField::CStarField() : CStarField(&StarCatalogue[0][0], kStarCatalogueCount) {}

CStarField::CStarField(const float* entries, std::size_t count) : m_entries(entries), m_count(count) {}

void CStarField::Upload() { m_buffer.Upload(m_entries, m_count * 4 * sizeof(float)); }

void CStarField::Bind(int positionLocation) const
{
    DisableVertexAttributeArrays();
    m_buffer.BindAttribute(positionLocation, 4, 4 * sizeof(float));
}

void CStarField::Draw() const { glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(m_count)); }

void CStarField::Release() { m_buffer.Release(); }
