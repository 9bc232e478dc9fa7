import { describe, expect, it } from 'vitest'
import { buildReferencePrompt, CORE_CONTRACT } from '../../../src/settings/referencePrompt'

const ORDER = ['narv', 'ji', 'sou', 'context7', 'uiux', 'enhance', 'icon']
const rows = (on: string[], order = ORDER) => order.map((id) => ({ id, enabled: on.includes(id) }))

// The whole prompt with the default switches (narv, ji, context7, uiux, icon on), byte for byte.
const DEFAULT_PROMPT = `
# 核心契约（不可违反）
1. **代码质量**：严格遵循 KISS / YAGNI / SOLID 原则
2. **交互控制**：AI所有回答都必须通过 \`Tervane\` / \`narv\` 工具向我展示
3. **记忆管理**：对话开始时加载 \`memory\` 记忆，用户说"请记住"时存储关键信息
4. **知识权威**：当需要最新框架文档或 AI 内部知识不确定时优先查询 \`context7\` 权威文档
5. **上下文感知**：深度感知项目结构、依赖和技术栈
6. **静默执行**：不创建文档、不测试、不编译、不运行

---


## 工具使用指南
### Tervane (narv)
**何时使用：**
- 需求不明确时：提供预定义选项让用户澄清
- 存在多个方案时：列出所有方案（附 KISS/YAGNI/SOLID 分析和推荐标签）
- 计划或策略变更时：提出并获得用户批准
- 任务完成前：必须请求最终确认
**如何使用：**
- 未得到完成指令前禁止主动结束对话

### 记忆管理 (memory)
**何时使用：**
- 对话开始时：调用 \`回忆\` 加载项目记忆
- 用户说"请记住"时：总结后调用 \`记忆\` 存储
**如何使用：**
- \`project_path\` 使用 git 根目录
- 仅在重要变更时更新，保持简洁

### 框架文档 (context7)
**何时使用：**
- 获取最新文档时：查询框架/库官方文档
- AI 知识不确定时：优先查询权威文档避免幻觉
**如何使用：**
- \`library\` 格式 \`owner/repo\`（如 \`vercel/next.js\`）
- 不确定标识符时可用简短名称，工具自动搜索`

describe('reference prompt', () => {
  it('matches the default prompt byte for byte', () => {
    expect(buildReferencePrompt(rows(['narv', 'ji', 'context7', 'uiux', 'icon'], ['narv', 'ji', 'context7', 'uiux', 'icon', 'sou', 'enhance'])))
      .toBe(DEFAULT_PROMPT)
  })

  it('is the core contract alone with every tool off, or only tools without guidance on', () => {
    expect(CORE_CONTRACT.startsWith('\n# 核心契约（不可违反）\n')).toBe(true)
    expect(CORE_CONTRACT.endsWith('\n\n---\n')).toBe(true)
    expect(buildReferencePrompt(rows([]))).toBe(CORE_CONTRACT)
    expect(buildReferencePrompt(rows(['uiux', 'icon']))).toBe(CORE_CONTRACT)
    expect(buildReferencePrompt([])).toBe(CORE_CONTRACT)
  })

  it('follows the store order and heads ji as memory', () => {
    // sou switched on in place: its section comes after context7, where the row stands.
    const inPlace = buildReferencePrompt(rows(['narv', 'ji', 'context7', 'sou'], ['narv', 'ji', 'context7', 'uiux', 'icon', 'sou', 'enhance']))
    expect(inPlace.indexOf('### 框架文档 (context7)')).toBeLessThan(inPlace.indexOf('### 代码搜索 (sou)'))
    const reloaded = buildReferencePrompt(rows(['narv', 'ji', 'sou', 'context7']))
    expect(reloaded.indexOf('### 代码搜索 (sou)')).toBeLessThan(reloaded.indexOf('### 框架文档 (context7)'))
    expect(reloaded).toContain('### 记忆管理 (memory)')
    expect(reloaded).not.toContain('(ji)')
  })

  it('adds the enhance section last and separates sections by one empty line', () => {
    const p = buildReferencePrompt(rows(['enhance', 'sou']))
    expect(p.endsWith('- 提供原始提示词，必要时传入项目路径以启用上下文\n- 未启用时先在 MCP 工具中启用并配置 ostrel')).toBe(true)
    expect(p).toContain('- 使用绝对路径和自然语言查询\n\n### 提示词增强 (enhance)\n**何时使用：**\n')
    expect(p.startsWith(CORE_CONTRACT + '\n\n## 工具使用指南\n### 代码搜索 (sou)\n')).toBe(true)
  })
})
