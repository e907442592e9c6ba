import { useState } from 'react';
import Content, { Cover } from './Content.jsx';
import Guard from './Guard.jsx';
import TitleBar from './TitleBar.jsx';

// The window: the title bar, and below it the content area. The content
// area asks the window for its data; the title bar takes the logo's address
// from it. An error in the content area leaves the title bar working and the
// loading cover in place.
export default function App() {
  // {data} once Data has answered (data ready), else null.
  const [answer, setAnswer] = useState(null);
  return (
    <div className="window" id="window">
      <TitleBar app={answer?.data?.app} />
      <Guard fallback={<Cover />}>
        <Content answer={answer} onAnswer={setAnswer} />
      </Guard>
    </div>
  );
}
