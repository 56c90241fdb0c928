// Draws a square on the front display; the encoder moves it, a short Ok changes its colour.
const DRAW = 'http://127.0.0.1/api/display/draw';
const COLORS = ['#22C55EFF', '#FF6D16FF', '#3B82F6FF'];
let x = 0;
let color = 0;
let presses = 0;

async function draw() {
  const body = {
    application_name: 'pixel_keys',
    elements: [
      {id: 'square', type: 'rectangle', x: x, y: 4, width: 8, height: 8, fill: 'solid',
       fill_colors: [COLORS[color]], border_width: 0},
      {id: 'count', type: 'text', x: 48, y: 4, text: String(presses), font: 'small', color: '#FFFFFFFF'},
      {id: 'line', type: 'text', display: 'back', x: 4, y: 30, text: 'x=' + x + ' ok=' + presses,
       font: 'normal', color: '#FFFFFFFF'},
    ],
  };
  const reply = await fetch(DRAW, {method: 'POST', headers: {'Content-Type': 'application/json'},
                                   body: JSON.stringify(body)});
  console.log('draw', reply.status);
}

listen('input', (event) => {
  if(event.key === 'encoder') {
    x = Math.max(0, Math.min(64, x + 4 * event.delta));
  } else if(event.key === 'ok' && event.action === 'short') {
    color = (color + 1) % COLORS.length;
    presses++;
  } else {
    return;
  }
  draw();
});

await draw();
