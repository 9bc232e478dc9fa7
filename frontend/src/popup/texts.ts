export const POPUP_TITLE = 'Tervane - 道生一，一生二，二生三，三生万物'
