// The fast kind: one byte per element, read back as a real number.
#include "zarnith/files/buffer.h"

Buffer_Fast::~Buffer_Fast() = default;

// Takes only buffer_u8 (-4 otherwise) and never aligns, grows or wraps: at the end it returns -2.
// The low byte of the integer is kept, so 300 is stored as 44.
int Buffer_Fast::Write(int type, const SBufferValue& value) {
    if (type != buffer_u8) return -4;
    if (m_Position < 0 || m_Position >= m_Size) return -2;
    m_pData[m_Position] = static_cast<unsigned char>(value.Resolve(buffer_u8).AsInt32());
    if (m_UsedSize <= m_Position) m_UsedSize = static_cast<std::int32_t>(m_Position + 1);
    ++m_Position;
    return 0;
}

// The result is set to 0 before the checks, so it holds a number even when the read fails.
int Buffer_Fast::Read(int type, SBufferValue* result) {
    SBufferValue scratch;
    if (!result) result = &scratch;
    *result = SBufferValue::Real(0.0);
    if (type != buffer_u8) return -4;
    if (m_Position < 0 || m_Position >= m_Size) return -2;
    *result = SBufferValue::Real(m_pData[m_Position]);
    ++m_Position;
    return 0;
}

// Unlike IBuffer::Peek, an offset out of range gives 0 instead of leaving the result untouched.
void Buffer_Fast::Peek(std::int64_t offset, int type, SBufferValue* result) {
    if (!result) return;
    *result = SBufferValue::Real(0.0);
    if (type == buffer_u8 && offset >= 0 && offset < m_Size) *result = SBufferValue::Real(m_pData[offset]);
}

void Buffer_Fast::Poke(std::int64_t offset, int type, const SBufferValue& value) {
    if (type != buffer_u8 || offset < 0 || offset >= m_Size) return;
    m_pData[offset] = static_cast<unsigned char>(value.Resolve(buffer_u8).AsInt32());
    // The used size is one past the highest byte written: a poke at 9 makes it at least 10.
    if (offset >= m_UsedSize) m_UsedSize = static_cast<std::int32_t>(offset + 1);
}
