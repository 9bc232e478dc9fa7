// The request the header's test button sends to `create_test_popup`.
export const TEST_POPUP_MESSAGE = [
  '# 🧪 测试弹窗功能',
  '',
  '这是一个**测试弹窗**，用于验证MCP popup组件的功能。',
  '',
  '## 功能特性',
  '',
  '- ✅ 支持 Markdown 格式显示',
  '- ✅ 支持预定义选项选择',
  '- ✅ 支持自由文本输入',
  '- ✅ 支持图片粘贴上传',
  '',
  '## 代码示例',
  '',
  '```javascript',
  '// 这是一个代码示例',
  'function testPopup() {',
  "  console.log('测试弹窗功能')",
  "  return '成功'",
  '}',
  '```',
  '',
  '请选择您要测试的功能，或者在下方输入框中添加您的反馈。',
].join('\n')

export const TEST_POPUP_OPTIONS = ['测试选项功能', '测试文本输入', '测试图片上传', '测试Markdown渲染']

export function testPopupRequest(now: number = Date.now()) {
  return { id: `test-${now}`, message: TEST_POPUP_MESSAGE, predefined_options: TEST_POPUP_OPTIONS, is_markdown: true }
}

// Where "GitHub" and "Star" lead.
export const REPOSITORY_URL = 'https://github.com/qelvaro/tervane'
