// The reference system prompt: a fixed core contract, then one guidance section per switched-on
// tool that has guidance, in the order of the tool switch store.
export interface ToolGuidance {
  id: string
  name: string
  whenToUse: string[]
  howToUse: string[]
}

export interface ToolSwitchRow {
  id: string
  enabled: boolean
}

export const CORE_CONTRACT = [
  '',
  '# 核心契约（不可违反）',
  '1. **代码质量**：严格遵循 KISS / YAGNI / SOLID 原则',
  '2. **交互控制**：AI所有回答都必须通过 `Tervane` / `narv` 工具向我展示',
  '3. **记忆管理**：对话开始时加载 `memory` 记忆，用户说"请记住"时存储关键信息',
  '4. **知识权威**：当需要最新框架文档或 AI 内部知识不确定时优先查询 `context7` 权威文档',
  '5. **上下文感知**：深度感知项目结构、依赖和技术栈',
  '6. **静默执行**：不创建文档、不测试、不编译、不运行',
  '',
  '---',
  '',
].join('\n')

export const TOOL_GUIDANCE: ToolGuidance[] = [
  {
    id: 'narv',
    name: 'Tervane',
    whenToUse: [
      '需求不明确时：提供预定义选项让用户澄清',
      '存在多个方案时：列出所有方案（附 KISS/YAGNI/SOLID 分析和推荐标签）',
      '计划或策略变更时：提出并获得用户批准',
      '任务完成前：必须请求最终确认',
    ],
    howToUse: ['未得到完成指令前禁止主动结束对话'],
  },
  {
    id: 'memory',
    name: '记忆管理',
    whenToUse: ['对话开始时：调用 `回忆` 加载项目记忆', '用户说"请记住"时：总结后调用 `记忆` 存储'],
    howToUse: ['`project_path` 使用 git 根目录', '仅在重要变更时更新，保持简洁'],
  },
  {
    id: 'sou',
    name: '代码搜索',
    whenToUse: ['查找代码时：语义搜索快速定位', '理解上下文时：搜索相关实现和调用关系'],
    howToUse: ['使用绝对路径和自然语言查询'],
  },
  {
    id: 'context7',
    name: '框架文档',
    whenToUse: ['获取最新文档时：查询框架/库官方文档', 'AI 知识不确定时：优先查询权威文档避免幻觉'],
    howToUse: ['`library` 格式 `owner/repo`（如 `vercel/next.js`）', '不确定标识符时可用简短名称，工具自动搜索'],
  },
  {
    id: 'enhance',
    name: '提示词增强',
    whenToUse: ['需要把口语化或模糊提示词改写为清晰、具体、无歧义版本时', '希望结合项目上下文与历史交互提升提示词质量时'],
    howToUse: ['提供原始提示词，必要时传入项目路径以启用上下文', '未启用时先在 MCP 工具中启用并配置 ostrel'],
  },
]

function section(g: ToolGuidance): string {
  const lines = [`### ${g.name} (${g.id})`]
  if (g.whenToUse.length > 0) {
    lines.push('**何时使用：**')
    for (const l of g.whenToUse) lines.push(`- ${l}`)
  }
  if (g.howToUse.length > 0) {
    lines.push('**如何使用：**')
    for (const l of g.howToUse) lines.push(`- ${l}`)
  }
  return lines.join('\n')
}

export function buildReferencePrompt(rows: ToolSwitchRow[]): string {
  const sections: string[] = []
  for (const row of rows) {
    if (!row.enabled) continue
    // The memory tool's key is `ji`; its guidance is written under the name the agent sees.
    const id = row.id === 'ji' ? 'memory' : row.id
    const g = TOOL_GUIDANCE.find((x) => x.id === id)
    if (!g || g.whenToUse.length + g.howToUse.length === 0) continue
    sections.push(section(g))
  }
  const parts = [CORE_CONTRACT]
  if (sections.length > 0) parts.push('## 工具使用指南\n' + sections.join('\n\n'))
  return parts.join('\n\n')
}
